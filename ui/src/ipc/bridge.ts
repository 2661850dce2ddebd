// The web UI's only door to the native side: commands go out through `invoke`, native
// events (the import's progress, files dragged onto the window) come in through `listen`.
// The window shell injects the bridge object before the page's own scripts run; outside
// the shell (a plain browser, the test runner) it is missing and every call rejects.

/** What a native event delivers to the bridge's subscribers. */
export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

/** The frozen object the window shell injects as `window.__QUILLMARSH__`. */
export interface NativeBridge {
  /** Resolves with the parsed answer; rejects with the command's text, a plain string. */
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (event: NativeEvent<T>) => void): Promise<() => void>;
}

declare global {
  var __QUILLMARSH__: NativeBridge | undefined;
}

export const BRIDGE_MISSING_TEXT =
  "The Quillmarsh desktop application is not running here, so there is no local database. Start it with scripts/start.sh; a preview in a plain web browser has no database.";

// Looked up on every call rather than once at load, so nothing depends on when the
// module was first imported.
function bridge(): NativeBridge | undefined {
  return globalThis.__QUILLMARSH__;
}

/**
 * Sends one command. Resolves with the command's answer as the native side wrote it and
 * rejects with its text unchanged. Without the shell it rejects with a plain text too, so
 * that callers meet one form of rejection.
 */
export function invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const native = bridge();
  if (!native) return Promise.reject(BRIDGE_MISSING_TEXT);
  return native.invoke(name, args);
}

/**
 * Subscribes to a native event; the handler receives the event's payload. Resolves with
 * the function that ends the subscription.
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const native = bridge();
  if (!native) return Promise.reject(BRIDGE_MISSING_TEXT);
  return native.listen<T>(event, (received) => handler(received.payload));
}

/** Whether the page runs inside the desktop shell, the only place native events come from. */
export function insideDesktopShell(): boolean {
  return bridge() !== undefined;
}

/** What the window shell tells of files dragged onto the window from outside. */
export interface FileDragHandlers {
  /** Files entered the window; their paths are not known before the drop. */
  enter(): void;
  /** The drag left the window without a drop. */
  leave(): void;
  /** Files were dropped; the absolute paths in the order the shell lists them. */
  drop(paths: string[]): void;
}

/**
 * Subscribes to the window's three file drag events at once. Resolves with one function
 * that ends all three. When any of them cannot be subscribed, the ones that were made are
 * ended and the call rejects as that subscription did, so no handler is left half-wired.
 */
export async function listenFileDrags(handlers: FileDragHandlers): Promise<() => void> {
  const settled = await Promise.allSettled([
    listen("drag-enter", () => handlers.enter()),
    listen("drag-leave", () => handlers.leave()),
    listen<{ paths?: unknown }>("drag-drop", (payload) => handlers.drop(droppedPaths(payload))),
  ]);
  const stops = settled.flatMap((result) => (result.status === "fulfilled" ? [result.value] : []));
  const failed = settled.find((result) => result.status === "rejected");
  const stopAll = () => stops.forEach((stop) => stop());
  if (failed) {
    stopAll();
    throw failed.reason;
  }
  return stopAll;
}

// A payload that is not a list of texts counts as a drop of nothing, which callers refuse.
function droppedPaths(payload: { paths?: unknown } | null | undefined): string[] {
  const paths = payload?.paths;
  return Array.isArray(paths) && paths.every((path) => typeof path === "string") ? paths : [];
}
