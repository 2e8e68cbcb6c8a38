// One workflow card of the Dashboard: the whole card opens its operation view.

import { ArrowRight } from "lucide-react";

import type { ViewId } from "../../lib/views";
import { type CardColours, type Workflow } from "./workflows";

interface WorkflowCardProps {
  workflow: Workflow;
  colours: CardColours;
  onOpen: (view: ViewId) => void;
}

export default function WorkflowCard({ workflow, colours, onOpen }: WorkflowCardProps) {
  const Icon = workflow.icon;
  return (
    <button
      type="button"
      data-testid={`workflow-card-${workflow.view}`}
      onClick={() => {
        onOpen(workflow.view);
      }}
      className={`group flex flex-col rounded-2xl border border-slate-800 bg-linear-to-br ${colours.card} to-slate-900 p-5 text-left shadow-soft transition hover:-translate-y-0.5 hover:shadow-lg`}
    >
      <div className="flex w-full items-start justify-between gap-3">
        <span className={`flex h-10 w-10 items-center justify-center rounded-full shadow-clay ${colours.chip}`}>
          <Icon aria-hidden="true" className="h-5 w-5" />
        </span>
        <span className="font-mono text-[10px] text-slate-400">{workflow.badge}</span>
      </div>
      <h4 className="mt-4 font-bold text-white group-hover:text-sky-300">{workflow.title}</h4>
      <p className="mt-1 flex-1 text-sm text-slate-400">{workflow.description}</p>
      <span className="mt-4 flex items-center gap-1 text-xs font-semibold text-sky-400">
        Open Tool
        <ArrowRight aria-hidden="true" className="h-3.5 w-3.5 transition-transform group-hover:translate-x-1" />
      </span>
    </button>
  );
}
