// The research panel's two remembered settings, the local model's name and the user's own
// address, kept in the web view's local storage. Reading or writing a setting never fails:
// a storage that cannot be used gives the default and keeps nothing.

export const MODEL_SETTING = "local-model";
export const OWN_ADDRESS_SETTING = "my-email";
export const DEFAULT_MODEL = "qwen2.5:7b";

/** The stored value of a setting, or `fallback` when it is absent or storage is unusable. */
export function readSetting(key: string, fallback: string): string {
  try {
    return globalThis.localStorage.getItem(key) ?? fallback;
  } catch {
    return fallback;
  }
}

/** Stores a setting; answers false when local storage refused it. */
export function writeSetting(key: string, value: string): boolean {
  try {
    globalThis.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
