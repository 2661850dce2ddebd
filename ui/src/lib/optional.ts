// Records of the web UI leave a key out rather than holding undefined; this sets a key only
// when there is a value for it.

export function setIfPresent<T, K extends keyof T>(record: T, key: K, value: T[K] | undefined): void {
  if (value !== undefined) record[key] = value;
}
