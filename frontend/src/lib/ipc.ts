// The page's one way to the back end. `invokeCommand` loads the shell's call module on first use
// (it is a chunk of its own), sends the command, keeps a bounded call log on the window for the
// developer tools, and announces every failed call of a command that is not quiet with the
// window event "qrv:ipc-error", from which the toaster draws its toasts. Nothing else in the page
// talks to the shell's call channel for commands.
//
// Thread contract: the page has one thread; calls may be in flight together and settle on their
// own, in whatever order the back end answers them.

import type { CallArgs } from "../platform/core";

/** One entry of the call log, newest last. */
export interface IpcLogEntry {
  cmd: string;
  ok: boolean;
  error?: string;
  ms: number;
  at: number;
}

/** Detail of the "qrv:ipc-error" window event. */
export interface IpcErrorDetail {
  cmd: string;
  message: string;
}

declare global {
  interface Window {
    __QRV_IPC_LOG__?: IpcLogEntry[];
  }
  interface WindowEventMap {
    "qrv:ipc-error": CustomEvent<IpcErrorDetail>;
  }
}

export const IPC_ERROR_EVENT = "qrv:ipc-error";

/** The error text of every binding that has no answer in web preview mode. */
export const PREVIEW_UNAVAILABLE = "IPC unavailable in web preview mode";

/** How one call is made. */
export interface CallOptions {
  /**
   * The caller shows the failure itself (inline) or expects it (a check whether a path exists,
   * an inspection while the user types): the failure is logged but raises no toast.
   */
  quiet?: boolean;
}

/** Commands the shell calls by itself: their failures are logged but raise no toast. */
export const quietCommands: ReadonlySet<string> = new Set(["list_jobs", "get_capabilities"]);

const CALL_LOG_LIMIT = 500;

type CoreModule = typeof import("../platform/core");
let coreModule: Promise<CoreModule> | null = null;

function loadCore(): Promise<CoreModule> {
  // Kept after the first load; a failed load is tried again on the next call.
  coreModule ??= import("../platform/core").catch((error: unknown) => {
    coreModule = null;
    throw error;
  });
  return coreModule;
}

/**
 * Loads both shell modules ahead of their first use (desktop shell only), so the first command
 * and the first drop subscription of a path field do not wait for a chunk to load.
 */
export function preloadShellModules(): void {
  if (!isDesktopShell()) return;
  loadCore().catch((error: unknown) => {
    console.warn("Shell call module could not be loaded:", error);
  });
  import("../platform/webview").catch((error: unknown) => {
    console.warn("Shell event module could not be loaded:", error);
  });
}

/** True inside the desktop shell (its bridge object is present), false in web preview mode. */
export function isDesktopShell(): boolean {
  return typeof window !== "undefined" && window.__QRV_SHELL__ !== undefined;
}

/** The text of any rejection value: itself when a text, its message when an Error, else JSON. */
export function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    const json = JSON.stringify(error);
    return json === undefined ? String(error) : json;
  } catch {
    return String(error);
  }
}

/**
 * A failure's text for a sentence the page writes itself ("Export failed: …"): the system's
 * error number (" (os error 2)") is left out; the back end's own answer keeps it.
 */
export function failureText(error: unknown): string {
  return errorMessage(error).replace(/ \(os error \d+\)/g, "");
}

function appendLog(entry: IpcLogEntry): void {
  const log = (window.__QRV_IPC_LOG__ ??= []);
  log.push(entry);
  if (log.length > CALL_LOG_LIMIT) log.splice(0, log.length - CALL_LOG_LIMIT);
}

/**
 * Calls one back-end command with one argument object (keys whose value is undefined are left
 * out of the JSON). Resolves with the decoded answer; rejects with the error value exactly as
 * the shell delivered it (the back end's error text), after logging it and, unless the command
 * or the call is quiet, raising "qrv:ipc-error".
 */
export async function invokeCommand<T = unknown>(
  command: string,
  args: CallArgs = {},
  options: CallOptions = {},
): Promise<T> {
  const started = performance.now();
  try {
    const core = await loadCore();
    const answer = await core.invoke<T>(command, args);
    appendLog({ cmd: command, ok: true, ms: performance.now() - started, at: Date.now() });
    return answer;
  } catch (error) {
    const message = errorMessage(error);
    appendLog({ cmd: command, ok: false, error: message, ms: performance.now() - started, at: Date.now() });
    if (options.quiet !== true && !quietCommands.has(command)) {
      window.dispatchEvent(
        new CustomEvent<IpcErrorDetail>(IPC_ERROR_EVENT, { detail: { cmd: command, message } }),
      );
    }
    throw error;
  }
}
