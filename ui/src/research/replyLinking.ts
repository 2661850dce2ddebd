// Reply linking: the e-mails connected to a search's direct hits by any chain of shared
// Message-ID, In-Reply-To or References values. Values are compared exactly as stored.

/** The threading headers of one stored e-mail, under whatever key the caller reads it by. */
export interface HeaderRow<Id = string> {
  id: Id;
  mid: string | null;
  reply: string | null;
  /** The References values, already read from their stored JSON. */
  refs: readonly string[];
}

/** Passes over the rows tried before the thread is linked through a map of every value. */
export const LINKING_PASSES = 4;

/**
 * Every e-mail reached from the direct hits, the hits included.
 *
 * A search's hits usually reach a few conversations whose links are all found within two
 * or three passes over the rows, each pass taking in the rows that carry a value reached in
 * the pass before. That costs a lookup per value and pass, where a map of every value costs
 * an insertion per value. Chains deeper than LINKING_PASSES are linked through the map,
 * whose work is linear in the thread's e-mails and values whatever the depth of the chains.
 */
export function linkReplies<Id>(rows: readonly HeaderRow<Id>[], directIds: readonly Id[]): Set<Id> {
  const reached = new Set(directIds);
  const isReached = new Uint8Array(rows.length);
  const followed = new Set<string>();
  let frontier = new Set<string>();
  for (let at = 0; at < rows.length; at++) {
    if (!reached.has(rows[at].id)) continue;
    isReached[at] = 1;
    addUnfollowedValues(rows[at], followed, frontier);
  }

  for (let pass = 0; pass < LINKING_PASSES && frontier.size > 0; pass++) {
    const values = frontier;
    for (const value of values) followed.add(value);
    frontier = new Set();
    for (let at = 0; at < rows.length; at++) {
      if (isReached[at] === 1) continue;
      const row = rows[at];
      if (!carriesAny(row, values)) continue;
      isReached[at] = 1;
      reached.add(row.id);
      addUnfollowedValues(row, followed, frontier);
    }
  }
  return frontier.size === 0 ? reached : linkThroughMap(rows, directIds);
}

/** Adds to `into` the row's header values not in `followed`; null and empty ones are no links. */
export function addUnfollowedValues<Id>(
  row: HeaderRow<Id>,
  followed: ReadonlySet<string>,
  into: Set<string>,
): void {
  if (row.mid !== null && row.mid !== "" && !followed.has(row.mid)) into.add(row.mid);
  if (row.reply !== null && row.reply !== "" && !followed.has(row.reply)) into.add(row.reply);
  for (const value of row.refs) if (value !== "" && !followed.has(value)) into.add(value);
}

/** Whether the row carries one of `values`, which holds no null or empty value. */
export function carriesAny<Id>(row: HeaderRow<Id>, values: ReadonlySet<string>): boolean {
  if (row.mid !== null && values.has(row.mid)) return true;
  if (row.reply !== null && values.has(row.reply)) return true;
  for (const value of row.refs) if (values.has(value)) return true;
  return false;
}

// Each e-mail enters the queue at most once and each value is followed at most once.
function linkThroughMap<Id>(rows: readonly HeaderRow<Id>[], directIds: readonly Id[]): Set<Id> {
  // The rows carrying each value, by position. Most values are carried by one e-mail, so a
  // value maps to a lone position until it has a second carrier; a thread of 100,000
  // e-mails then needs no array per value.
  const carriers = new Map<string, number | number[]>();
  const carry = (value: string | null, at: number) => {
    if (value === null || value === "") return;
    const known = carriers.get(value);
    if (known === undefined) carriers.set(value, at);
    else if (typeof known === "number") carriers.set(value, [known, at]);
    else known.push(at);
  };
  const reached = new Set(directIds);
  const queued = new Uint8Array(rows.length);
  const queue: number[] = [];
  for (let at = 0; at < rows.length; at++) {
    const row = rows[at];
    carry(row.mid, at);
    carry(row.reply, at);
    for (const value of row.refs) carry(value, at);
    if (reached.has(row.id)) {
      queued[at] = 1;
      queue.push(at);
    }
  }

  const reach = (at: number) => {
    if (queued[at] === 1) return;
    queued[at] = 1;
    reached.add(rows[at].id);
    queue.push(at);
  };
  // A value leaves the map once followed, so it is never followed twice.
  const follow = (value: string | null) => {
    if (value === null || value === "") return;
    const found = carriers.get(value);
    if (found === undefined) return;
    carriers.delete(value);
    if (typeof found === "number") reach(found);
    else for (const at of found) reach(at);
  };
  for (let next = 0; next < queue.length; next++) {
    const row = rows[queue[next]];
    follow(row.mid);
    follow(row.reply);
    for (const value of row.refs) follow(value);
  }
  return reached;
}
