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
  // Most values are carried by one e-mail, so a value maps to a lone id until it has a
  // second carrier; a thread of 100,000 e-mails then needs no array per value.
  const carriers = new Map<string, string | string[]>();
  const byId = new Map<string, HeaderRow>();
  for (const row of rows) {
    byId.set(row.id, row);
    forEachValue(row, (value) => {
      const ids = carriers.get(value);
      if (ids === undefined) carriers.set(value, row.id);
      else if (typeof ids === "string") carriers.set(value, [ids, row.id]);
      else ids.push(row.id);
    });
  }

  const reached = new Set(directIds);
  const queue = [...reached];
  const followed = new Set<string>();
  const reach = (id: string) => {
    if (reached.has(id)) return;
    reached.add(id);
    queue.push(id);
  };
  for (let next = 0; next < queue.length; next++) {
    const row = byId.get(queue[next]);
    if (row === undefined) continue;
    forEachValue(row, (value) => {
      if (followed.has(value)) return;
      followed.add(value);
      const ids = carriers.get(value)!;
      if (typeof ids === "string") reach(ids);
      else ids.forEach(reach);
    });
  }
  return reached;
}

// The row's header values in the order Message-ID, In-Reply-To, References; null and empty
// values are no links.
function forEachValue(row: HeaderRow, visit: (value: string) => void): void {
  if (row.mid !== null && row.mid !== "") visit(row.mid);
  if (row.reply !== null && row.reply !== "") visit(row.reply);
  for (const value of row.refs) if (value !== "") visit(value);
}
