// A view's primary action: a button with its icon and label; while the action runs the icon
// pulses (or spins, for a refresh) and the label becomes the busy label.

import type { LucideIcon } from "lucide-react";

interface ActionButtonProps {
  testId: string;
  icon: LucideIcon;
  label: string;
  /** The label while the action runs; the label itself when left out. */
  busyLabel?: string;
  running: boolean;
  disabled: boolean;
  onClick: () => void;
  /** "run" for an action that writes files, "read" for one that only reads. */
  tone?: "run" | "read";
  /** The button's own look, in place of the tone's. */
  className?: string;
  motion?: "pulse" | "spin";
  title?: string;
}

const MOTIONS = { pulse: "animate-pulse", spin: "animate-spin" };

const TONES = {
  run: "bg-emerald-600 py-2.5 text-emerald-50",
  read: "bg-sky-600 py-2 text-sky-50",
};

export default function ActionButton({
  testId,
  icon: Icon,
  label,
  busyLabel,
  running,
  disabled,
  onClick,
  tone = "run",
  className,
  motion = "pulse",
  title,
}: ActionButtonProps) {
  return (
    <button
      type="button"
      data-testid={testId}
      disabled={disabled}
      title={title}
      onClick={onClick}
      className={
        className ?? `flex items-center gap-2 rounded-xl px-5 text-sm font-semibold disabled:opacity-60 ${TONES[tone]}`
      }
    >
      <Icon aria-hidden="true" className={`h-4 w-4 ${running ? MOTIONS[motion] : ""}`} />
      {running ? (busyLabel ?? label) : label}
    </button>
  );
}
