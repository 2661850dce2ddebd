// Timestamps the web UI writes: UTC, ISO 8601 with milliseconds and Z (24 characters).

export function nowIso(): string {
  return new Date().toISOString();
}
