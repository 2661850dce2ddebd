// Record identifiers for every row the web UI creates: random version 4 UUIDs from the
// web view's cryptographic random source (the page is served from a secure origin).

export function newId(): string {
  return crypto.randomUUID();
}
