// A panel's title with its icon and, when given, a badge on the right.

import type { LucideIcon } from "lucide-react";

interface PanelHeadingProps {
  icon: LucideIcon;
  title: string;
  badge?: string;
  testId?: string;
}

export default function PanelHeading({ icon: Icon, title, badge, testId }: PanelHeadingProps) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-3">
      <h3 data-testid={testId} className="flex min-w-0 items-center gap-2 text-base font-bold text-white">
        <Icon aria-hidden="true" className="h-5 w-5 shrink-0 text-sky-400" />
        {title}
      </h3>
      {badge !== undefined && (
        <span className="rounded-full border border-sky-800 bg-sky-950 px-3 py-1 text-xs font-semibold text-sky-300">
          {badge}
        </span>
      )}
    </div>
  );
}
