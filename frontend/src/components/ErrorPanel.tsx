// A failed call or a failed check, shown with the text exactly as received.

import { TriangleAlert } from "lucide-react";

interface ErrorPanelProps {
  testId: string;
  text: string;
}

export default function ErrorPanel({ testId, text }: ErrorPanelProps) {
  return (
    <div
      role="alert"
      data-testid={testId}
      className="flex items-start gap-3 rounded-xl border border-rose-800 bg-rose-950 px-4 py-2.5 text-sm text-rose-300"
    >
      <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
      <span data-testid={`${testId}-message`} className="min-w-0 flex-1 break-all">
        {text}
      </span>
    </div>
  );
}
