// Turns every "qrv:ipc-error" event into a toast at the bottom of the view's column: at most four
// at a time (the oldest goes first), each removed twelve seconds after it came or when dismissed.
// The stack is laid out below the main area, which gets shorter while toasts are shown; past
// two fifths of the window's height the stack scrolls.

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

interface IpcErrorToasterProps {
  /** The job drawer is open at the right edge: the stack keeps to its left. */
  besideDrawer: boolean;
}

export default function IpcErrorToaster({ besideDrawer }: IpcErrorToasterProps) {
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
    <div
      data-testid="ipc-error-toaster"
      className={`mb-4 ml-6 flex max-h-[40%] shrink-0 flex-col gap-2 overflow-y-auto ${besideDrawer ? "mr-102" : "mr-6"}`}
    >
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
