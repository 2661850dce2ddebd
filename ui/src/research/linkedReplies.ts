// Reply linking over the stored thread: which e-mails are connected to a search's direct hits
// by any chain of shared Message-ID, In-Reply-To or References values.
//
// A search's hits usually reach a few conversations, so the thread is not read whole: each
// scan asks the database for the e-mails carrying a value reached in the scan before, which
// reads three columns of each row and answers a handful of rows. A thread read whole would
// carry every e-mail's headers to the page. When the values to follow are many, or the links
// are still open after CARRIER_SCANS scans, the rest of the thread's headers is read once and
// linked in memory, so a deep chain costs no more scans than that. The same is done where the
// database would read a value or a References list otherwise than the page (see
// carrierStatement), so that linking never depends on its reading of them.

import type { Database, QueryRows, SqlCell } from "../database/types";
import { addUnfollowedValues, carriesAny, type HeaderRow, linkReplies } from "./replyLinking";
import {
  carrierStatement,
  headersOfStatement,
  otherHeadersStatement,
  unreadableReferencesStatement,
} from "./searchStatement";

/** Scans for carriers of reached values before the rest of the thread is read whole. */
export const CARRIER_SCANS = 3;
/** The most values one scan looks for; more are linked with the thread read whole. */
export const CARRIER_SCAN_VALUES = 5_000;

/** The failure of a stored References value that is JSON but not a list of texts. */
export const REFERENCES_NOT_TEXTS_TEXT = "A stored References value is not a JSON list of texts.";

function optionalText(value: SqlCell): string | null {
  return value === null || value === undefined ? null : String(value);
}

/**
 * A stored References value read as the list of texts the importers write; NULL and the empty
 * text are no references. Any other value fails as a text that is no JSON fails JSON.parse,
 * with a SyntaxError, rather than being read as some list: linking would then follow values
 * guessed from a damaged column.
 */
export function readReferences(json: SqlCell): string[] {
  // "[]", most often stored, is answered without the JSON reader.
  if (json === null || json === undefined || json === "" || json === "[]") return [];
  const value: unknown = JSON.parse(String(json));
  if (!Array.isArray(value)) throw new SyntaxError(REFERENCES_NOT_TEXTS_TEXT);
  for (const entry of value) {
    if (typeof entry !== "string") throw new SyntaxError(REFERENCES_NOT_TEXTS_TEXT);
  }
  return value as string[];
}

/** A row with the header columns of the linking statements; reading its References may throw. */
export function headerRow(row: QueryRows[number]): HeaderRow<number> {
  return {
    id: Number(row.rowid),
    mid: optionalText(row.mid),
    reply: optionalText(row.reply),
    refs: readReferences(row.refs),
  };
}

/** The rowids of every e-mail reached from the direct hits' rowids, the hits included. */
export async function findLinkedReplies(
  db: Database,
  estateId: string,
  directRowids: readonly number[],
): Promise<Set<number>> {
  const reached = new Map<number, HeaderRow<number>>();
  // So many hits carry too many values to look for: the thread is linked in memory at once.
  if (directRowids.length > CARRIER_SCAN_VALUES) {
    return linkTheRest(db, estateId, reached, directRowids);
  }
  const direct = await db.query(headersOfStatement(estateId, directRowids));
  for (const row of direct.map(headerRow)) reached.set(row.id, row);

  const followed = new Set<string>();
  const unfollowed = (rows: Iterable<HeaderRow<number>>): string[] => {
    const found = new Set<string>();
    for (const row of rows) addUnfollowedValues(row, followed, found);
    return [...found];
  };
  let frontier = unfollowed(reached.values());
  // Hits that carry no header value reach nothing, and no scan looks into the thread: the
  // References the page may be unable to read are read here, so that they fail the search
  // as they would on the whole thread.
  if (frontier.length === 0) {
    for (const row of await db.query(unreadableReferencesStatement(estateId))) {
      readReferences(row.refs);
    }
    return new Set(reached.keys());
  }
  for (let scan = 0; frontier.length > 0; scan++) {
    // A value holding a NUL character cannot be looked for by a scan (see carrierStatement).
    if (
      scan === CARRIER_SCANS ||
      frontier.length > CARRIER_SCAN_VALUES ||
      frontier.some((value) => value.includes("\u0000"))
    ) {
      return linkTheRest(db, estateId, reached, [...reached.keys()]);
    }
    const values = new Set(frontier);
    for (const value of frontier) followed.add(value);
    // The first scan also answers References the page may be unable to read, which then
    // fail the search here, whether or not they would have been reached.
    const rows = (
      await db.query(carrierStatement(estateId, [...reached.keys()], frontier, scan === 0))
    ).map(headerRow);
    const carriers = rows.filter((row) => carriesAny(row, values));
    for (const row of carriers) reached.set(row.id, row);
    frontier = unfollowed(carriers);
    // A row that carries none of the values has References the database reads otherwise
    // than the page, perhaps not at all (the empty text, which is no JSON to it), which
    // would fail the next scan's query where the page reads them well.
    if (frontier.length > 0 && carriers.length < rows.length) {
      return linkTheRest(db, estateId, reached, [...reached.keys()]);
    }
  }
  return new Set(reached.keys());
}

// Reads the headers of every e-mail not reached yet and links the whole thread in memory
// from `start`, which lies within what has been reached.
async function linkTheRest(
  db: Database,
  estateId: string,
  reached: ReadonlyMap<number, HeaderRow<number>>,
  start: readonly number[],
): Promise<Set<number>> {
  const rest = await db.query(otherHeadersStatement(estateId, [...reached.keys()]));
  return linkReplies([...reached.values(), ...rest.map(headerRow)], start);
}
