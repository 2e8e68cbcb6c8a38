// Turns every "qrv:ipc-error" event into a toast at the bottom right: at most four at a time
// (the oldest goes first), each removed twelve seconds after it came or when dismissed.

import { useEffect, useRef, useState } from "react";

import { displayText } from "../../lib/format";
import { IPC_ERROR_EVENT } from "../../lib/ipc";
import ErrorToast from "./ErrorToast";

interface Toast {
  id: number;
  command: string;
  message: string;
}

const TOAST_LIFETIME_MS = 12_000;
const MAX_TOASTS = 4;

export default function IpcErrorToaster() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const lastId = useRef(0);

  useEffect(() => {
    const timers = new Set<number>();
    const remove = (id: number) => {
      setToasts((current) => current.filter((toast) => toast.id !== id));
    };
    const onError = (event: CustomEvent<{ cmd: string; message: string }>) => {
      lastId.current += 1;
      const toast: Toast = {
        id: lastId.current,
        command: displayText(event.detail.cmd),
        message: displayText(event.detail.message),
      };
      setToasts((current) => [...current.slice(-(MAX_TOASTS - 1)), toast]);
      const timer = window.setTimeout(() => {
        timers.delete(timer);
        remove(toast.id);
      }, TOAST_LIFETIME_MS);
      timers.add(timer);
    };
    window.addEventListener(IPC_ERROR_EVENT, onError);
    return () => {
      window.removeEventListener(IPC_ERROR_EVENT, onError);
      for (const timer of timers) window.clearTimeout(timer);
    };
  }, []);

  if (toasts.length === 0) return null;
  return (
    <div data-testid="ipc-error-toaster" className="fixed right-4 bottom-4 z-50 flex w-full max-w-md flex-col gap-2">
      {toasts.map((toast) => (
        <ErrorToast
          key={toast.id}
          command={toast.command}
          message={toast.message}
          onDismiss={() => {
            setToasts((current) => current.filter((entry) => entry.id !== toast.id));
          }}
        />
      ))}
    </div>
  );
}
