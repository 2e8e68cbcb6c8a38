// One tile of the inspected file's facts: an icon, a heading and the lines under it.

import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

interface FactCardProps {
  testId: string;
  icon: LucideIcon;
  iconClass: string;
  title: string;
  children: ReactNode;
}

export default function FactCard({ testId, icon: Icon, iconClass, title, children }: FactCardProps) {
  return (
    <div data-testid={testId} className="rounded-2xl border border-slate-800 bg-slate-950/80 p-4">
      <p className="flex items-center gap-2 text-[11px] font-semibold tracking-wider text-slate-500 uppercase">
        <Icon aria-hidden="true" className={`h-4 w-4 ${iconClass}`} />
        {title}
      </p>
      <div className="mt-2 flex flex-col gap-1">{children}</div>
    </div>
  );
}
