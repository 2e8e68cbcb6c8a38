// A view's card: a titled section with its icon and, when given, a badge on the heading's right.
// Every form and list of the operation views stands in one.

import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

interface PanelProps {
  title?: string;
  icon?: LucideIcon;
  iconClass?: string;
  badge?: ReactNode;
  testId?: string;
  titleTestId?: string;
  /** Extra classes (a grid of fields, a container query). */
  className?: string;
  children: ReactNode;
}

export default function Panel({
  title,
  icon: Icon,
  iconClass = "text-sky-400",
  badge,
  testId,
  titleTestId,
  className = "",
  children,
}: PanelProps) {
  return (
    <section
      data-testid={testId}
      className={`flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6 ${className}`}
    >
      {title !== undefined && (
        <div className="flex flex-wrap items-center justify-between gap-3">
          <h3 data-testid={titleTestId} className="flex min-w-0 items-center gap-2 text-base font-bold text-white">
            {Icon !== undefined && <Icon aria-hidden="true" className={`h-5 w-5 shrink-0 ${iconClass}`} />}
            {title}
          </h3>
          {typeof badge === "string" ? (
            <span className="rounded-full border border-sky-800 bg-sky-950 px-3 py-1 text-xs font-semibold text-sky-300">
              {badge}
            </span>
          ) : (
            badge
          )}
        </div>
      )}
      {children}
    </section>
  );
}
