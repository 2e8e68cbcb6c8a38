// One failed-call toast: the error text and the command that failed.

import FrameAlert from "./FrameAlert";

interface ErrorToastProps {
  command: string;
  message: string;
  onDismiss: () => void;
}

export default function ErrorToast({ command, message, onDismiss }: ErrorToastProps) {
  return (
    <FrameAlert testId="ipc-error-toast" tone="failure" title="Operation failed" onDismiss={onDismiss}>
      <p data-testid="ipc-error-toast-message" className="mt-0.5 text-sm break-all text-rose-300">
        {message}
      </p>
      <p data-testid="ipc-error-toast-command" className="mt-1 font-mono text-[11px] text-rose-400">
        {command}
      </p>
    </FrameAlert>
  );
}
