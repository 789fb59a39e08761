/**
 * The page-side library: the page's only way to reach the launcher core.
 *
 * Contract with the desktop shell. Before any script of the page runs (a document-start user
 * script), the shell defines `window.__ZORVANE__`, an object with exactly these four functions:
 *
 *   invoke(name: string, args: object): Promise<unknown>
 *     Runs the command `name` with the named arguments `args` (a plain JSON object, `{}` when the
 *     command takes none). Resolves with the command's JSON answer (`null` when it answers no
 *     value). Rejects with the plain error text as a string: the command's own message, "Command
 *     {name} not found", or the shell's refusal of a command the page may not call.
 *
 *   listen(event: string, handler: (payload: unknown) => void): Promise<number>
 *     Registers `handler` for the event `event` and resolves with a listener id (a positive
 *     integer, unique within the page). The shell calls `handler` with the event's JSON payload,
 *     on the page's script thread, for each event emitted after registration.
 *
 *   unlisten(event: string, id: number): Promise<void>
 *     Removes the listener `id` of `event`. An unknown id is not an error.
 *
 *   isMinimized(): Promise<boolean>
 *     Whether the window "main" is minimised.
 *
 * Keeping that object the only seam lets a browser test define a fake one before the page loads
 * and run the real page against it.
 */

export type UnlistenFn = () => void;

export interface ZorvaneBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  isMinimized(): Promise<boolean>;
}

declare global {
  interface Window {
    __ZORVANE__?: ZorvaneBridge;
  }
}

export const kBridgeUnavailable = "the launcher bridge is not available";

// Looked up on every call, not at import, so that whoever defines the object (the shell, a test)
// does not have to run before this module is loaded.
function bridge(): ZorvaneBridge {
  const b = window.__ZORVANE__;
  if (!b) throw kBridgeUnavailable;
  return b;
}

/** The plain text of a rejection, whatever its shape (the bridge's, or an Error of the page). */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason === undefined) return "unknown error";
  try {
    const json = JSON.stringify(reason);
    if (json !== undefined) return json;
  } catch {
    // Not serialisable (a cycle, a BigInt): fall through to String.
  }
  return String(reason);
}

/**
 * Runs a command of the core. Resolves with its JSON answer; rejects with the error text (always a
 * string), so callers can match it as the core wrote it.
 */
export async function invoke<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return (await bridge().invoke(name, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

/**
 * Calls `handler` with the payload of every `event` until the returned function is called. The
 * returned function may be called any number of times; events that arrive after the first call are
 * dropped even if the shell has not finished removing the listener.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<UnlistenFn> {
  let active = true;
  let id: number;
  try {
    id = await bridge().listen(event, (payload) => {
      if (active) handler(payload as T);
    });
  } catch (reason) {
    throw errorText(reason);
  }
  return () => {
    if (!active) return;
    active = false;
    // A bridge that throws at once is handled like one that rejects.
    Promise.resolve()
      .then(() => bridge().unlisten(event, id))
      .catch((reason: unknown) => {
        console.warn("unlisten failed:", errorText(reason));
      });
  };
}

/** Whether the launcher's window is minimised; rejects with the error text. */
export async function isMinimized(): Promise<boolean> {
  try {
    return (await bridge().isMinimized()) === true;
  } catch (reason) {
    throw errorText(reason);
  }
}
