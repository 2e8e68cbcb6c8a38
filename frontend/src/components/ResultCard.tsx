// A finished operation, or a card of facts: a heading with its icon, an optional figure on the
// heading's right (an elapsed time, a count), and the card's own content below. The "success"
// tone is a status the page announces; "info" is a plain card.

import { CircleCheckBig, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

interface ResultCardProps {
  testId: string;
  title: string;
  /** The heading's test id, when a test reads the heading on its own. */
  titleTestId?: string;
  icon?: LucideIcon;
  tone?: "success" | "info";
  /** Shown on the heading's right. */
  aside?: ReactNode;
  /** Extra classes of the card (a container query for facts that change shape). */
  className?: string;
  children?: ReactNode;
}

const TONES = {
  success: { card: "border-emerald-800 bg-emerald-950", title: "text-emerald-300", icon: "text-emerald-300" },
  info: { card: "border-slate-800 bg-slate-900/60", title: "text-white", icon: "text-sky-400" },
};

export default function ResultCard({
  testId,
  title,
  titleTestId,
  icon: Icon = CircleCheckBig,
  tone = "success",
  aside,
  className = "",
  children,
}: ResultCardProps) {
  const colours = TONES[tone];
  return (
    <section
      data-testid={testId}
      role={tone === "success" ? "status" : undefined}
      className={`@container flex min-w-0 flex-col gap-4 rounded-2xl border p-5 ${colours.card} ${className}`}
    >
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h4 data-testid={titleTestId} className={`flex min-w-0 items-center gap-2 text-sm font-bold ${colours.title}`}>
          <Icon aria-hidden="true" className={`h-4 w-4 shrink-0 ${colours.icon}`} />
          <span className="min-w-0 break-words">{title}</span>
        </h4>
        {aside}
      </div>
      {children}
    </section>
  );
}
