// The heading card of an operation view: its icon in a tile, its name and what it does, with
// room on the right for the view's own buttons or badges (below them when the card is narrow)
// and under it for its mode buttons.

import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

interface ViewBannerProps {
  icon: LucideIcon;
  /** The icon tile's colours. */
  tileClass?: string;
  title: string;
  /** Beside the heading, on its right. */
  aside?: ReactNode;
  /** Under the heading, across the card. */
  below?: ReactNode;
  /** What the view does. */
  children: ReactNode;
}

export default function ViewBanner({
  icon: Icon,
  tileClass = "bg-sky-800 text-sky-300",
  title,
  aside,
  below,
  children,
}: ViewBannerProps) {
  return (
    <section className="flex flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
      <div className="flex flex-wrap items-center justify-between gap-4">
        <div className="flex min-w-0 flex-[1_1_28rem] items-start gap-4">
          <div className={`flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl shadow-clay ${tileClass}`}>
            <Icon aria-hidden="true" className="h-6 w-6" />
          </div>
          <div className="min-w-0">
            <h2 className="text-xl font-bold text-white">{title}</h2>
            <p className="mt-1 text-sm text-slate-400">{children}</p>
          </div>
        </div>
        {aside}
      </div>
      {below}
    </section>
  );
}
