// One failed-call toast: the error text and the command that failed.

import { TriangleAlert, X } from "lucide-react";

interface ErrorToastProps {
  command: string;
  message: string;
  onDismiss: () => void;
}

export default function ErrorToast({ command, message, onDismiss }: ErrorToastProps) {
  return (
    <div
      role="alert"
      data-testid="ipc-error-toast"
      className="flex items-start gap-3 rounded-xl border border-rose-800 bg-rose-950 p-3 shadow-lg"
    >
      <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0 text-rose-400" />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-bold text-rose-200">Operation failed</p>
        <p data-testid="ipc-error-toast-message" className="mt-0.5 text-sm break-all text-rose-300">
          {message}
        </p>
        <p data-testid="ipc-error-toast-command" className="mt-1 font-mono text-[11px] text-rose-400">
          {command}
        </p>
      </div>
      <button
        type="button"
        data-testid="ipc-error-toast-dismiss"
        aria-label="Dismiss"
        onClick={onDismiss}
        className="shrink-0 rounded-full p-1 text-rose-400 hover:bg-rose-900"
      >
        <X aria-hidden="true" className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}
