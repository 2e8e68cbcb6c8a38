// An alert of the page's frame rather than of a view: a warning sign, its heading and its lines,
// and, where it can be dismissed, the button that does it ("{testId}-dismiss"). "failure" is a
// failed call's toast; "warning" a condition of the whole session.

import { TriangleAlert, X } from "lucide-react";
import type { ReactNode } from "react";

const TONES = {
  failure: {
    box: "rounded-xl border-rose-800 bg-rose-950 p-3 shadow-lg",
    icon: "h-4 w-4 text-rose-400",
    title: "font-bold text-rose-200",
    dismiss: "text-rose-400 hover:bg-rose-900",
  },
  warning: {
    box: "mx-6 mt-4 shrink-0 rounded-2xl border-amber-800 bg-amber-900 px-4 py-3",
    icon: "h-5 w-5 text-amber-400",
    title: "font-semibold text-amber-200",
    dismiss: "text-amber-400 hover:bg-amber-800",
  },
};

interface FrameAlertProps {
  testId: string;
  tone: keyof typeof TONES;
  title: string;
  /** The lines under the heading. */
  children: ReactNode;
  onDismiss?: () => void;
}

export default function FrameAlert({ testId, tone, title, children, onDismiss }: FrameAlertProps) {
  const look = TONES[tone];
  return (
    <div role="alert" data-testid={testId} className={`flex items-start gap-3 border ${look.box}`}>
      <TriangleAlert aria-hidden="true" className={`mt-0.5 shrink-0 ${look.icon}`} />
      <div className="min-w-0 flex-1">
        <p className={`text-sm ${look.title}`}>{title}</p>
        {children}
      </div>
      {onDismiss !== undefined && (
        <button
          type="button"
          data-testid={`${testId}-dismiss`}
          aria-label="Dismiss"
          onClick={onDismiss}
          className={`shrink-0 rounded-full p-1 ${look.dismiss}`}
        >
          <X aria-hidden="true" className="h-3.5 w-3.5" />
        </button>
      )}
    </div>
  );
}
