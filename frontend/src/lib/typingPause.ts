// Work that follows what the user types waits for a pause in the typing, so a half-typed path
// is never inspected (nor its failure shown) and the back end gets one call per pause, not one
// per keystroke. Module-level timers: a pause that ends while the view is away still runs.

/** How long the typing must pause before the work runs. */
export const TYPING_PAUSE_MS = 400;

export interface TypingPause {
  /** Runs `work` once the typing has paused; a newer call replaces a waiting one. */
  schedule: (work: () => void) => void;
  /** Drops the waiting work, if any. */
  cancel: () => void;
  /** Runs the waiting work now, if any (an action that must see it done cannot wait). */
  flush: () => void;
}

// While any pause waits, the document element carries `data-typing-pause`: a tool that reads
// the screen (a test) waits for it to go, as it waits for the painted signal, instead of
// guessing how long a pause lasts on a busy machine.
let pending = 0;

function countPending(change: 1 | -1): void {
  pending += change;
  if (pending > 0) document.documentElement.dataset.typingPause = String(pending);
  else delete document.documentElement.dataset.typingPause;
}

export function createTypingPause(delayMs: number = TYPING_PAUSE_MS): TypingPause {
  let timer: number | null = null;
  let waiting: (() => void) | null = null;
  const cancel = () => {
    if (timer !== null) {
      window.clearTimeout(timer);
      countPending(-1);
    }
    timer = null;
    waiting = null;
  };
  return {
    schedule: (work) => {
      cancel();
      waiting = work;
      countPending(1);
      timer = window.setTimeout(() => {
        timer = null;
        waiting = null;
        // The work runs first, so whatever it starts is on the page when the mark goes.
        try {
          work();
        } finally {
          countPending(-1);
        }
      }, delayMs);
    },
    cancel,
    flush: () => {
      const work = waiting;
      cancel();
      work?.();
    },
  };
}
