// The status chip of a capability card.

import { CircleCheck, CircleX, Info } from "lucide-react";

interface CapabilityStatusChipProps {
  status: string;
}

export default function CapabilityStatusChip({ status }: CapabilityStatusChipProps) {
  const base = "flex shrink-0 items-center gap-1 rounded-full border px-2 py-0.5 text-[10px] font-semibold";
  if (status === "available") {
    return (
      <span data-testid="capability-status" className={`${base} border-emerald-800 bg-emerald-900 text-emerald-300`}>
        <CircleCheck aria-hidden="true" className="h-3 w-3" />
        Available
      </span>
    );
  }
  if (status === "requires_adapter") {
    return (
      <span data-testid="capability-status" className={`${base} border-sky-800 bg-sky-900 text-sky-300`}>
        <Info aria-hidden="true" className="h-3 w-3" />
        Optional Adapter
      </span>
    );
  }
  return (
    <span data-testid="capability-status" className={`${base} border-slate-700 bg-slate-800 text-slate-400`}>
      <CircleX aria-hidden="true" className="h-3 w-3" />
      Unsupported
    </span>
  );
}
