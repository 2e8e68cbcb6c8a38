// One record of the capability registry.

import { Info } from "lucide-react";

import { displayText } from "../../lib/format";
import type { Capability } from "../../lib/types";
import CapabilityStatusChip from "./CapabilityStatusChip";
import { adapterHint, availabilityStatus } from "./capabilityFilter";

interface CapabilityCardProps {
  capability: Capability;
}

export default function CapabilityCard({ capability }: CapabilityCardProps) {
  const status = availabilityStatus(capability);
  const hint = adapterHint(capability);
  const available = status === "available";
  return (
    <div
      data-testid="capability-card"
      data-capability-id={capability.capability_id}
      className={`flex flex-col rounded-xl border bg-porcelain/80 p-4 shadow-sm ${
        available ? "border-slate-800" : "border-amber-800/70 opacity-90"
      }`}
    >
      <div className="flex items-start justify-between gap-2">
        <span className="font-mono text-[11px] text-slate-500">{displayText(capability.capability_id)}</span>
        <CapabilityStatusChip status={status} />
      </div>
      <h4 className="mt-2 text-sm font-bold text-white">{displayText(capability.operation)}</h4>
      <p className="mt-1 line-clamp-2 text-xs text-slate-400">{displayText(capability.description)}</p>
      {hint !== null && (
        <p
          data-testid="capability-hint"
          className="mt-3 flex items-start gap-1.5 rounded-lg border border-sky-800 bg-sky-950 px-2 py-1.5 text-[11px] text-sky-300"
        >
          <Info aria-hidden="true" className="mt-px h-3 w-3 shrink-0" />
          {hint}
        </p>
      )}
      <div className="mt-auto flex items-center justify-between gap-2 border-t border-slate-800 pt-2 text-[11px] text-slate-500">
        <span className="mt-1 truncate font-mono" title={capability.engine}>
          {displayText(capability.engine)}
        </span>
        <span className="mt-1 shrink-0">{displayText(capability.licence)}</span>
      </div>
    </div>
  );
}
