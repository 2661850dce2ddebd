// The web UI's only door to the native side: commands go out through `invoke`, native
// events come in through `listen`. The window shell injects the bridge object before the
// page's scripts run; in a plain browser it is missing and every call rejects.

/** The object the window shell injects as `window.__QUILLMARSH__`. */
export interface NativeBridge {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  var __QUILLMARSH__: NativeBridge | undefined;
}

export const BRIDGE_MISSING_TEXT =
  "The Quillmarsh desktop application is not running here, so there is no local database. Start it with scripts/start.sh; a preview in a plain web browser has no database.";

// Looked up on every call rather than once at load, so a page opened before the shell
// finished injecting still works once it has.
function bridge(): NativeBridge | undefined {
  return globalThis.__QUILLMARSH__;
}

/**
 * Sends one command. Resolves with the command's answer as the native side wrote it and
 * rejects with the native side's rejection unchanged (its own error text).
 */
export function invoke(name: string, args: object = {}): Promise<unknown> {
  const native = bridge();
  if (!native) return Promise.reject(new Error(BRIDGE_MISSING_TEXT));
  return native.invoke(name, args);
}

/** Subscribes to a native event; resolves with the function that ends the subscription. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const native = bridge();
  if (!native) return Promise.reject(new Error(BRIDGE_MISSING_TEXT));
  return native.listen(event, handler);
}
