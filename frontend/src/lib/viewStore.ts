// The state a view keeps while the program runs: its inputs, its busy flags and its last
// answers live in a module-level store, not in the view's component, so leaving a view and
// coming back shows what it held, and an answer that arrives while the view is away lands in
// the store and is shown on return. Views read the store through `useSyncExternalStore`.
//
// Thread contract: the page has one thread; every change is applied at once and announced to
// the subscribers before `set` or `update` returns.

import { useCallback, useSyncExternalStore } from "react";

export interface ViewStore<S extends object> {
  get: () => S;
  /** Replaces the named fields. */
  set: (patch: Partial<S>) => void;
  /** Replaces the fields the change answers, computed from the state as it is now. */
  update: (change: (current: S) => Partial<S>) => void;
  subscribe: (listener: () => void) => () => void;
}

export function createViewStore<S extends object>(initial: S): ViewStore<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  const replace = (patch: Partial<S>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => state,
    set: replace,
    update: (change) => {
      replace(change(state));
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** A new value, or a function of the current one (as React's state setters take). */
export type FieldUpdate<T> = T | ((current: T) => T);

/**
 * One field of a store as a value and a setter, the way `useState` gives them; the view
 * renders again whenever that field changes.
 */
export function useStoreField<S extends object, K extends keyof S>(
  store: ViewStore<S>,
  key: K,
): [S[K], (next: FieldUpdate<S[K]>) => void] {
  const value = useSyncExternalStore(store.subscribe, () => store.get()[key]);
  const setValue = useCallback(
    (next: FieldUpdate<S[K]>) => {
      store.update((current) => {
        const value = typeof next === "function" ? (next as (current: S[K]) => S[K])(current[key]) : next;
        return { [key]: value } as unknown as Partial<S>;
      });
    },
    [store, key],
  );
  return [value, setValue];
}

/**
 * A value computed from the whole state; `select` must answer the same object for the same
 * state (a field, or null), so the view renders again only when that answer changes.
 */
export function useStoreValue<S extends object, T>(store: ViewStore<S>, select: (state: S) => T): T {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}

/**
 * A counter of requests: each new request takes the next number, and only the answer of the
 * newest one may be shown (older answers arrive late and are dropped). Module-level, so it
 * survives the view like the store does.
 */
export interface RequestCounter {
  /** The number of a new request; every request asked before it is stale from now on. */
  next: () => number;
  /** The newest number handed out. */
  current: () => number;
  isNewest: (asked: number) => boolean;
}

export function createRequestCounter(): RequestCounter {
  let newest = 0;
  return {
    next: () => {
      newest += 1;
      return newest;
    },
    current: () => newest,
    isNewest: (asked) => asked === newest,
  };
}

/**
 * Runs at most one task at a time: a call made while the previous task (checks and questions
 * included) has not finished is ignored, so a second click or Enter cannot start it twice.
 */
export function createSingleRun(): (task: () => Promise<void>) => Promise<void> {
  let running = false;
  return async (task) => {
    if (running) return;
    running = true;
    try {
      await task();
    } finally {
      running = false;
    }
  };
}
