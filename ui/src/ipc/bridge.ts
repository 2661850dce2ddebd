// The web UI's only door to the native side: commands go out through `invoke`, native
// events come in through `listen`. The window shell injects the bridge object before the
// page's own scripts run; outside the shell (a plain browser, the test runner) it is
// missing and every call rejects.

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
