// The page side of the desktop shell's call channel. Each call is one JSON text posted to the
// script message handler "qrv", carrying the invocation key that the shell injected as
// `window.__QRV_SHELL__`; the reply is a JSON envelope that resolves the call with its value
// or rejects it with the error text (a string, as the shell delivered it). The page loads
// this module on demand, so it is emitted as a chunk of its own.
//
// Thread contract: the page has one thread; calls may be in flight together and each settles
// on its own.

/** The bridge object the shell defines before any page script runs. */
export interface ShellBridge {
  readonly key: string;
  readonly protocol: number;
}

interface ScriptMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __QRV_SHELL__?: ShellBridge;
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
  }
}

/** Which side of the shell a call goes to: a program command or a built-in operation. */
export type CallKind = "command" | "builtin";

/** The argument object of a call; keys whose value is undefined are left out of the JSON. */
export type CallArgs = Record<string, unknown>;

const PREVIEW_ERROR = "IPC unavailable in web preview mode";
const MALFORMED_REPLY = "malformed reply from the desktop shell";

/** True inside the desktop shell, false in a plain browser (web preview mode). */
export function isDesktopShell(): boolean {
  return typeof window !== "undefined" && window.__QRV_SHELL__ !== undefined;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Reads one reply of the shell: a JSON text {"ok":true,"value":...} or
 * {"ok":false,"error":"..."}. Answers the value, or throws the error text.
 */
export function decodeReply(reply: unknown): unknown {
  if (typeof reply !== "string") throw MALFORMED_REPLY;
  let envelope: unknown;
  try {
    envelope = JSON.parse(reply);
  } catch {
    throw MALFORMED_REPLY;
  }
  if (typeof envelope !== "object" || envelope === null) throw MALFORMED_REPLY;
  const { ok, value, error } = envelope as { ok?: unknown; value?: unknown; error?: unknown };
  if (ok === true) return value ?? null;
  if (ok === false) throw typeof error === "string" ? error : MALFORMED_REPLY;
  throw MALFORMED_REPLY;
}

/** Sends one call of either kind through the channel. Rejects with the error text. */
export async function call<T = unknown>(kind: CallKind, cmd: string, args: CallArgs = {}): Promise<T> {
  const bridge = window.__QRV_SHELL__;
  const handler = window.webkit?.messageHandlers?.qrv;
  if (bridge === undefined || handler === undefined) throw PREVIEW_ERROR;

  const message = JSON.stringify({ key: bridge.key, kind, cmd, args });
  let reply: unknown;
  try {
    reply = await handler.postMessage(message);
  } catch (error) {
    throw errorText(error);
  }
  return decodeReply(reply) as T;
}

/** Calls one of the program's commands. */
export function invoke<T = unknown>(cmd: string, args: CallArgs = {}): Promise<T> {
  return call<T>("command", cmd, args);
}
