// A thread as the web UI holds it: one row of `estates`.

export interface EstateRecord {
  id: string;
  /** Trimmed, never empty. */
  name: string;
  createdAt: string;
  updatedAt: string;
}
