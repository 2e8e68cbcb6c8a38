// One labelled total with its icon and a line below it, as the result views show four in a row.

import type { LucideIcon } from "lucide-react";

export interface TotalTileProps {
  testId: string;
  icon: LucideIcon;
  iconClass: string;
  title: string;
  value: string;
  line: string;
}

export default function TotalTile({ testId, icon: Icon, iconClass, title, value, line }: TotalTileProps) {
  return (
    <div data-testid={testId} className="rounded-2xl border border-slate-800 bg-slate-950/80 p-4">
      <p className="flex items-center gap-2 text-[11px] font-semibold tracking-wider text-slate-500 uppercase">
        <Icon aria-hidden="true" className={`h-4 w-4 ${iconClass}`} />
        {title}
      </p>
      <p data-testid={`${testId}-value`} className="mt-1 font-mono text-xl font-bold text-white">
        {value}
      </p>
      <p data-testid={`${testId}-line`} className="mt-0.5 text-xs text-slate-400">
        {line}
      </p>
    </div>
  );
}
