// Turns every "qrv:ipc-error" event into a toast in a column fixed 1 rem from the bottom and
// right edges, at most 28 rem wide: at most four at a time (the oldest goes first), each removed
// twelve seconds after it came or when dismissed.
//
// A failure the view already shows inline is not toasted again: the toast is held back for a
// moment (the view's own answer to the rejection renders meanwhile) and dropped when an inline
// alert then carries its text; a view that renders later than that (a busy machine) still takes
// the toast away when its alert appears within the next few seconds.

import { useEffect, useRef, useState } from "react";

import { displayText } from "../../lib/format";
import { IPC_ERROR_EVENT } from "../../lib/ipc";
import { shownInline } from "../../lib/inlineFailure";
import ErrorToast from "./ErrorToast";

interface Toast {
  id: number;
  command: string;
  message: string;
}

const TOAST_LIFETIME_MS = 12_000;
const MAX_TOASTS = 4;
/** How long a toast waits for the view to show the same failure inline. */
const INLINE_GRACE_MS = 250;
const INLINE_LOOK_STEP_MS = 25;
/** How long, and how often, a shown toast still looks for the same failure shown inline. */
const INLINE_WATCH_MS = 4_000;
const INLINE_WATCH_STEP_MS = 250;

export default function IpcErrorToaster() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const lastId = useRef(0);

  useEffect(() => {
    const timers = new Set<number>();
    const later = (ms: number, run: () => void) => {
      const timer = window.setTimeout(() => {
        timers.delete(timer);
        run();
      }, ms);
      timers.add(timer);
    };
    const onError = (event: CustomEvent<{ cmd: string; message: string }>) => {
      const raw = event.detail.message;
      const command = displayText(event.detail.cmd);
      // Seen inline at any look during the grace period counts: the view may already have moved
      // on (a new check clears its alert) by the time the period ends.
      let seenInline = false;
      for (let waited = INLINE_LOOK_STEP_MS; waited < INLINE_GRACE_MS; waited += INLINE_LOOK_STEP_MS) {
        later(waited, () => {
          seenInline ||= shownInline(raw);
        });
      }
      later(INLINE_GRACE_MS, () => {
        if (seenInline || shownInline(raw)) return;
        lastId.current += 1;
        const toast: Toast = { id: lastId.current, command, message: displayText(raw) };
        setToasts((current) => [...current.slice(-(MAX_TOASTS - 1)), toast]);
        const drop = () => setToasts((current) => current.filter((entry) => entry.id !== toast.id));
        later(TOAST_LIFETIME_MS, drop);
        for (let waited = INLINE_WATCH_STEP_MS; waited <= INLINE_WATCH_MS; waited += INLINE_WATCH_STEP_MS) {
          later(waited, () => {
            if (shownInline(raw)) drop();
          });
        }
      });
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
      className="fixed right-4 bottom-4 z-50 flex w-[calc(100vw-2rem)] max-w-md flex-col gap-2"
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
