// The start view: the banner with the two standing facts of the system, the workflow cards and
// the capability registry. It calls no command itself; the shell hands in what it shows.

import { ShieldCheck } from "lucide-react";

import type { Capability, StorageStatus } from "../../lib/types";
import type { ViewId } from "../../lib/views";
import CapabilityRegistryPanel from "./CapabilityRegistryPanel";
import PersistenceTile from "./PersistenceTile";
import WorkflowCard from "./WorkflowCard";
import { cardColours, workflows } from "./workflows";

interface DashboardViewProps {
  capabilities: readonly Capability[];
  storageStatus: StorageStatus | null;
  onNavigate: (view: ViewId) => void;
}

export default function DashboardView({ capabilities, storageStatus, onNavigate }: DashboardViewProps) {
  return (
    <div data-testid="view-dashboard" className="flex flex-col gap-6 pb-12">
      <section className="flex flex-col gap-6 rounded-3xl border border-slate-800 bg-linear-to-br from-amber-950 via-slate-900 to-cyan-900 p-8 shadow-xl md:flex-row md:items-center md:justify-between">
        <div className="max-w-xl">
          <span className="inline-flex rounded-full border border-sky-800 bg-sky-950 px-3 py-1 font-mono text-[11px] font-semibold tracking-wider text-sky-300">
            OFFLINE LOCAL-FIRST CORE
          </span>
          <h2
            data-testid="dashboard-heading"
            className="mt-4 text-4xl leading-tight font-extrabold tracking-tight text-white"
          >
            High-Assurance Desktop Utilities &amp; Tooling
          </h2>
          <p data-testid="dashboard-claims" className="mt-3 text-sm leading-relaxed text-slate-300">
            Engineered with a native C++ core whose unit tests run under AddressSanitizer and
            UndefinedBehaviorSanitizer, an embedded SQLite database with a write-ahead journal, and real
            verification of outside adapters. Never simulates capabilities; recovery reads its sources
            read-only, and files are erased, renamed or disposed of only when you ask, after a preview.
          </p>
        </div>
        <div className="flex shrink-0 gap-3">
          <PersistenceTile storageStatus={storageStatus} />
          <div
            data-testid="dashboard-audit-chain"
            className="min-w-44 rounded-2xl border border-slate-800 bg-slate-950/80 p-4"
          >
            <ShieldCheck aria-hidden="true" className="h-5 w-5 text-sky-400" />
            <p className="mt-2 text-[11px] font-semibold tracking-wider text-slate-500 uppercase">Audit Chain</p>
            <p data-testid="dashboard-audit-chain-value" className="mt-0.5 text-sm font-bold text-white">
              SHA-256 Chained
            </p>
          </div>
        </div>
      </section>

      <section>
        <h3 className="mb-3 text-xs font-bold tracking-widest text-slate-400 uppercase">Core Workflows &amp; Modules</h3>
        <div className="grid gap-4 md:grid-cols-2 lg:grid-cols-3">
          {workflows.map((workflow, index) => (
            <WorkflowCard
              key={workflow.view}
              workflow={workflow}
              colours={cardColours[index % cardColours.length] ?? { card: "from-amber-950", chip: "" }}
              onOpen={onNavigate}
            />
          ))}
        </div>
      </section>

      <CapabilityRegistryPanel capabilities={capabilities} />
    </div>
  );
}
