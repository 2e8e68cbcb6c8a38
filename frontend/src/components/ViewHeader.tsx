// The card a view opens with: its icon, its heading (with a badge beside it, when given) and a
// line that says what the view does; on the right what the view reports about itself (an
// engine's status, a refresh button), and below it the view's tabs.

import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

import Pill, { type PillProps } from "./Pill";

/** The icon bubble's colours. */
const TONES = {
  blue: "bg-blue-800 text-blue-300",
  sky: "bg-sky-800 text-sky-300",
  emerald: "bg-emerald-800 text-emerald-300",
  amber: "bg-amber-800 text-amber-300",
  rose: "bg-rose-800 text-rose-300",
  indigo: "bg-indigo-800 text-indigo-400",
};

interface ViewHeaderProps {
  icon: LucideIcon;
  tone: keyof typeof TONES;
  title: string;
  /** A pill beside the heading (the view's module). */
  badge?: PillProps;
  /** What the view does: a text, or paragraphs of its own. */
  description: ReactNode;
  /** On the card's right where the heading leaves room for it, else below the heading. */
  aside?: ReactNode;
  /** Below the heading: the view's tabs. */
  children?: ReactNode;
  /** The heading takes the room the right side leaves (a long description beside buttons). */
  grow?: boolean;
}

export default function ViewHeader({
  icon: Icon,
  tone,
  title,
  badge,
  description,
  aside,
  children,
  grow = false,
}: ViewHeaderProps) {
  return (
    <section className="flex flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className={`flex min-w-0 items-start gap-4 ${grow ? "flex-[1_1_28rem]" : ""}`}>
          <div className={`flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl shadow-clay ${TONES[tone]}`}>
            <Icon aria-hidden="true" className="h-6 w-6" />
          </div>
          <div className="min-w-0">
            <div className="flex flex-wrap items-center gap-2">
              <h2 className="text-xl font-bold text-white">{title}</h2>
              {badge !== undefined && <Pill {...badge} />}
            </div>
            <div className="mt-1 text-sm text-slate-400">{description}</div>
          </div>
        </div>
        {aside}
      </div>
      {children}
    </section>
  );
}
