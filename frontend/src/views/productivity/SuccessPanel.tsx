// A success notice: a heading line and an optional second line, exactly as given.

import { CircleCheckBig } from "lucide-react";
import type { ReactNode } from "react";

interface SuccessPanelProps {
  testId: string;
  title: string;
  children?: ReactNode;
}

export default function SuccessPanel({ testId, title, children }: SuccessPanelProps) {
  return (
    <div
      role="status"
      data-testid={testId}
      className="flex items-start gap-3 rounded-xl border border-emerald-800 bg-emerald-950 px-4 py-2.5 text-sm text-emerald-300"
    >
      <CircleCheckBig aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
      <div className="flex min-w-0 flex-1 flex-col gap-1 break-all">
        <span data-testid={`${testId}-title`} className="font-semibold">
          {title}
        </span>
        {children}
      </div>
    </div>
  );
}
