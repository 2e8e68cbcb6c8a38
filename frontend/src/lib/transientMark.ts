// A mark that shows for a while and goes (a button's "Copied" tick): each new mark restarts the
// wait, so the latest one stays its full time.

import { useEffect, useRef, useState } from "react";

export interface Ticker {
  // Calls `show` now and `hide` once `ms` have passed without another tick.
  tick(show: () => void, hide: () => void): void;
  // Drops a pending `hide`.
  cancel(): void;
}

export function createTicker(ms: number): Ticker {
  let timer: number | null = null;
  const cancel = () => {
    if (timer !== null) window.clearTimeout(timer);
    timer = null;
  };
  return {
    tick(show, hide) {
      show();
      cancel();
      timer = window.setTimeout(() => {
        timer = null;
        hide();
      }, ms);
    },
    cancel,
  };
}

// The mark as a view's own state, gone with the view (nothing is set after it unmounts):
// [the value shown or null, show(value), clear() at once].
export function useTransientMark<T>(ms: number): [T | null, (value: T) => void, () => void] {
  const [mark, setMark] = useState<T | null>(null);
  const live = useRef(true);
  const ticker = useRef<Ticker | null>(null);
  if (ticker.current === null) ticker.current = createTicker(ms);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      ticker.current?.cancel();
    };
  }, []);
  const show = (value: T) => {
    if (!live.current) return;
    ticker.current?.tick(
      () => setMark(value),
      () => {
        if (live.current) setMark(null);
      },
    );
  };
  const clear = () => {
    ticker.current?.cancel();
    if (live.current) setMark(null);
  };
  return [mark, show, clear];
}
