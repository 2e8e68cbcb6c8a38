// The frame of a finished recovery step: a green card with its title, its time and the back
// end's message, and the step's own facts below.

import { CircleCheckBig } from "lucide-react";
import type { ReactNode } from "react";

interface SuccessCardProps {
  /** The prefix of the test ids: "{prefix}-result", "{prefix}-elapsed", "{prefix}-message". */
  prefix: string;
  title: string;
  durationMs: number;
  message: string;
  /** Extra classes of the card (a container query for facts that change shape). */
  className?: string;
  children: ReactNode;
}

export default function SuccessCard({ prefix, title, durationMs, message, className = "", children }: SuccessCardProps) {
  return (
    <section
      data-testid={`${prefix}-result`}
      role="status"
      className={`${className} flex min-w-0 flex-col gap-4 rounded-2xl border border-emerald-800 bg-emerald-950 p-6`}
    >
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h4 className="flex items-center gap-2 text-base font-bold text-emerald-300">
          <CircleCheckBig aria-hidden="true" className="h-5 w-5 shrink-0" />
          {title}
        </h4>
        <span data-testid={`${prefix}-elapsed`} className="font-mono text-xs text-emerald-300">
          {`Elapsed: ${String(durationMs)} ms`}
        </span>
      </div>
      <p data-testid={`${prefix}-message`} className="text-sm break-words text-emerald-200">
        {message}
      </p>
      {children}
    </section>
  );
}
