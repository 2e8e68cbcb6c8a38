// The page side of the shell's events for our own web view. It defines the registry
// `window.__QRV_SHELL_EVENTS__` through which the shell delivers an event by name, and the
// drag-and-drop subscription: `onDragDropEvent` asks the shell for a listener id with the
// built-in "event.listen" and keeps the handler under that id until it is unlistened. The
// page loads this module on demand, so it is emitted as a chunk of its own.
//
// Thread contract: the page has one thread; the shell's dispatches run on it between tasks.

import { call } from "./core";

export interface Position {
  readonly x: number;
  readonly y: number;
}

/** One drag-and-drop event of the web view; positions are physical pixels in the view. */
export type DragDropEvent =
  | { readonly type: "enter"; readonly paths: readonly string[]; readonly position: Position }
  | { readonly type: "over"; readonly position: Position }
  | { readonly type: "drop"; readonly paths: readonly string[]; readonly position: Position }
  | { readonly type: "leave" };

type Handler = (payload: unknown) => void;

/** What the shell calls to deliver an event. */
export interface ShellEvents {
  dispatch(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __QRV_SHELL_EVENTS__?: ShellEvents;
  }
}

const DRAG_DROP = "drag-drop";

// event name → listener id → handler
const registry = new Map<string, Map<number, Handler>>();

function dispatch(event: string, payload: unknown): void {
  const handlers = registry.get(event);
  if (handlers === undefined) return;
  // A copy, so that a handler that unlistens does not disturb this round.
  for (const handler of [...handlers.values()]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`handler of the shell event "${event}" failed:`, error);
    }
  }
}

if (typeof window !== "undefined" && window.__QRV_SHELL_EVENTS__ === undefined) {
  Object.defineProperty(window, "__QRV_SHELL_EVENTS__", {
    value: Object.freeze({ dispatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

function register(event: string, id: number, handler: Handler): void {
  let handlers = registry.get(event);
  if (handlers === undefined) {
    handlers = new Map();
    registry.set(event, handlers);
  }
  handlers.set(id, handler);
}

function unregister(event: string, id: number): boolean {
  const handlers = registry.get(event);
  if (handlers === undefined || !handlers.delete(id)) return false;
  if (handlers.size === 0) registry.delete(event);
  return true;
}

function isPosition(value: unknown): value is Position {
  if (typeof value !== "object" || value === null) return false;
  const { x, y } = value as { x?: unknown; y?: unknown };
  return typeof x === "number" && typeof y === "number";
}

function isPathList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((path) => typeof path === "string");
}

/** The payload as a DragDropEvent, or null when it is not one of the four shapes. */
export function toDragDropEvent(payload: unknown): DragDropEvent | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { type, paths, position } = payload as { type?: unknown; paths?: unknown; position?: unknown };
  switch (type) {
    case "enter":
    case "drop":
      return isPathList(paths) && isPosition(position) ? { type, paths, position } : null;
    case "over":
      return isPosition(position) ? { type, position } : null;
    case "leave":
      return { type };
    default:
      return null;
  }
}

/**
 * Subscribes to the drag-and-drop events of our web view. Resolves with the function that
 * ends the subscription; rejects with the shell's error text when the listener is refused.
 */
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<() => void> {
  const id = await call<number>("builtin", "event.listen", { event: DRAG_DROP });
  register(DRAG_DROP, id, (payload) => {
    const event = toDragDropEvent(payload);
    if (event !== null) handler(event);
  });
  return () => {
    if (!unregister(DRAG_DROP, id)) return;
    call("builtin", "event.unlisten", { id }).catch((error: unknown) => {
      console.warn("Drag-drop unlisten failed:", error);
    });
  };
}
