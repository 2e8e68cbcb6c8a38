// A rounded badge: a short state or claim in its tone, with an icon before it when given.

import type { LucideIcon } from "lucide-react";

const TONES = {
  blue: "border-blue-800 bg-blue-950 text-blue-300",
  amber: "border-amber-800 bg-amber-950 text-amber-300",
  emerald: "border-emerald-800 bg-emerald-950 text-emerald-300",
  rose: "border-rose-800 bg-rose-950 text-rose-300",
};

export interface PillProps {
  testId: string;
  text: string;
  /** Blue when left out: a plain label, such as a view's module. */
  tone?: keyof typeof TONES;
  icon?: LucideIcon;
}

export default function Pill({ testId, text, tone = "blue", icon: Icon }: PillProps) {
  return (
    <span
      data-testid={testId}
      className={`flex shrink-0 items-center gap-2 rounded-full border px-3 py-1 text-xs font-semibold ${TONES[tone]}`}
    >
      {Icon !== undefined && <Icon aria-hidden="true" className="h-4 w-4" />}
      {text}
    </span>
  );
}
