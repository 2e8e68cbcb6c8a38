// The head of a view: its icon tile, title with a badge, the line that says what the view does,
// what stands on its right (a badge, a button) and, below, the view's tabs when it has any.

import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

import Pill, { type PillProps } from "./Pill";

interface ViewHeaderProps {
  icon: LucideIcon;
  /** The icon tile's colours. */
  tileClass: string;
  title: string;
  badge: PillProps;
  description: string;
  aside?: ReactNode;
  /** The view's tabs. */
  children?: ReactNode;
}

export default function ViewHeader({ icon: Icon, tileClass, title, badge, description, aside, children }: ViewHeaderProps) {
  return (
    <section className="flex flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className="flex min-w-0 flex-1 items-start gap-4">
          <div className={`flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl shadow-clay ${tileClass}`}>
            <Icon aria-hidden="true" className="h-6 w-6" />
          </div>
          <div className="min-w-0">
            <div className="flex flex-wrap items-center gap-x-3 gap-y-1">
              <h2 className="text-xl font-bold text-white">{title}</h2>
              <Pill {...badge} />
            </div>
            <p className="mt-1 text-sm text-slate-400">{description}</p>
          </div>
        </div>
        {aside}
      </div>
      {children}
    </section>
  );
}
