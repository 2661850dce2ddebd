// Reply linking: the e-mails connected to a search's direct hits by any chain of shared
// Message-ID, In-Reply-To or References values. Values are compared exactly as stored.

/** The threading headers of one stored e-mail. */
export interface HeaderRow {
  id: string;
  mid: string | null;
  reply: string | null;
  /** The References values, already read from their stored JSON. */
  refs: readonly string[];
}

/**
 * Every e-mail reached from the direct hits, the hits included. Each e-mail enters the queue
 * at most once and each header value is followed at most once, so the work is linear in the
 * thread's e-mails and header values whatever the depth of the chains.
 */
export function linkReplies(rows: readonly HeaderRow[], directIds: readonly string[]): Set<string> {
  const valuesOf = new Map<string, string[]>();
  const carriers = new Map<string, string[]>();
  for (const row of rows) {
    const values = [row.mid, row.reply, ...row.refs].filter(
      (value): value is string => value !== null && value !== "",
    );
    valuesOf.set(row.id, values);
    for (const value of values) {
      const ids = carriers.get(value);
      if (ids === undefined) carriers.set(value, [row.id]);
      else ids.push(row.id);
    }
  }

  const reached = new Set(directIds);
  const queue = [...reached];
  const followed = new Set<string>();
  for (let next = 0; next < queue.length; next++) {
    for (const value of valuesOf.get(queue[next]) ?? []) {
      if (followed.has(value)) continue;
      followed.add(value);
      for (const id of carriers.get(value) ?? []) {
        if (reached.has(id)) continue;
        reached.add(id);
        queue.push(id);
      }
    }
  }
  return reached;
}
