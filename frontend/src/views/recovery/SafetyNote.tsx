// A safety rule shown above a panel's fields.

import { ShieldAlert } from "lucide-react";

interface SafetyNoteProps {
  testId: string;
  text: string;
}

export default function SafetyNote({ testId, text }: SafetyNoteProps) {
  return (
    <p
      data-testid={testId}
      className="flex items-start gap-2 rounded-xl border border-amber-800 bg-amber-950 px-4 py-2.5 text-sm text-amber-300"
    >
      <ShieldAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
      <span className="min-w-0">{text}</span>
    </p>
  );
}
