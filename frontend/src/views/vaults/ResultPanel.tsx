// A finished operation: its title and a row of labelled facts.

import { CircleCheckBig } from "lucide-react";
import type { ReactNode } from "react";

export interface ResultFact {
  id: string;
  label: string;
  value: string;
}

interface ResultPanelProps {
  testId: string;
  title: string;
  facts: readonly ResultFact[];
  children?: ReactNode;
}

export default function ResultPanel({ testId, title, facts, children }: ResultPanelProps) {
  return (
    <section
      role="status"
      data-testid={testId}
      className="flex flex-col gap-4 rounded-2xl border border-emerald-800 bg-emerald-950 p-5"
    >
      <h4 className="flex items-center gap-2 text-sm font-bold text-emerald-300">
        <CircleCheckBig aria-hidden="true" className="h-4 w-4 shrink-0" />
        {title}
      </h4>
      <dl className="grid gap-3 sm:grid-cols-2 lg:grid-cols-4">
        {facts.map((fact) => (
          <div key={fact.id} className="rounded-xl border border-emerald-800 bg-porcelain px-3 py-2">
            <dt className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">{fact.label}</dt>
            <dd data-testid={`${testId}-${fact.id}`} className="mt-0.5 font-mono text-sm font-bold break-all text-white">
              {fact.value}
            </dd>
          </div>
        ))}
      </dl>
      {children}
    </section>
  );
}
