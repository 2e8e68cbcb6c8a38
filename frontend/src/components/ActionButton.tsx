// The button that runs one of the PDF Suite's actions: its icon pulses and its label changes
// while that action runs (the other buttons only turn disabled).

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
}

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
}: ActionButtonProps) {
  return (
    <button
      type="button"
      data-testid={testId}
      disabled={disabled}
      onClick={onClick}
      className={`flex items-center gap-2 rounded-xl px-5 text-sm font-semibold disabled:opacity-60 ${TONES[tone]}`}
    >
      <Icon aria-hidden="true" className={`h-4 w-4 ${running ? "animate-pulse" : ""}`} />
      {running ? (busyLabel ?? label) : label}
    </button>
  );
}
