// The research search's SQL: which e-mails of a thread hold a needle.
//
// An e-mail matches when the needle occurs in its sender name, sender address, subject,
// plain-text body and HTML body joined by single spaces, or in one recipient's address and
// display name joined by a space; the stored text is folded for ASCII letters only. That is
// SEARCH_SQL's instr(lower(...)), which copies every body twice. LIKE folds the same letters
// (this SQLite has no ICU, and the connection never turns case_sensitive_like on), so
//   - a needle without a space cannot span two of the joined texts (each join is a space):
//     each column is matched where it lies, nothing is copied;
//   - a needle with a space is matched against the joined text, built once.
// LIKE stops at a NUL character, which instr does not: a match that LIKE finds is real, but
// a row where it finds none is tested again the old way when one of its texts holds a NUL,
// which printf('%s'), stopping there too, reveals as a shorter result. LIKE also reads
// U+FFFE and U+FFFF as U+FFFD, so a needle holding one of these three, or a NUL, keeps the
// old test, as does a needle whose pattern exceeds SQLite's LIKE pattern limit.

import type { Statement } from "../database/types";

/** SQLite's default SQLITE_MAX_LIKE_PATTERN_LENGTH, in bytes; the app's build keeps it. */
export const LIKE_PATTERN_LIMIT = 50_000;

// Parameters: estate id, then the needle three times. The recipient test is uncorrelated:
// email_recipients has no index on email_id, so a correlated EXISTS would scan every
// recipient row for every e-mail that does not match on its own text. As a subquery it is
// evaluated once, and e-mail ids are never NULL, so both forms select the same rows.
export const SEARCH_SQL =
  "SELECT e.id,e.subject,e.sender_email AS senderEmail,e.sender_name AS senderName,e.sent_at AS sentAt,substr(e.body_text,1,500) AS excerpt FROM emails e WHERE e.estate_id=? AND (?='' OR instr(lower(coalesce(e.sender_name,'')||' '||e.sender_email||' '||coalesce(e.subject,'')||' '||coalesce(e.body_text,'')||' '||coalesce(e.body_html,'')),?)>0 OR e.id IN (SELECT email_id FROM email_recipients WHERE instr(lower(email_address||' '||coalesce(display_name,'')),?)>0)) ORDER BY e.sent_at IS NULL,e.sent_at,e.id";

const HIT_COLUMNS =
  "e.id,e.subject,e.sender_email AS senderEmail,e.sender_name AS senderName,e.sent_at AS sentAt,substr(e.body_text,1,500) AS excerpt";
const HIT_ORDER = "ORDER BY e.sent_at IS NULL,e.sent_at,e.id";
const EMAIL_TEXTS = [
  "coalesce(e.sender_name,'')",
  "e.sender_email",
  "coalesce(e.subject,'')",
  "coalesce(e.body_text,'')",
  "coalesce(e.body_html,'')",
];
const RECIPIENT_TEXTS = ["email_address", "coalesce(display_name,'')"];

const utf8 = new TextEncoder();

/** The needle with LIKE's wildcards and its escape character escaped by a backslash. */
export function likeEscaped(needle: string): string {
  return needle.replace(/[\\%_]/g, "\\$&");
}

/** Whether a non-empty needle is matched with LIKE (see the head of this file). */
export function matchesWithLike(needle: string): boolean {
  return (
    needle !== "" &&
    !/[\u0000\uFFFD\uFFFE\uFFFF]/.test(needle) &&
    utf8.encode(likeEscaped(needle)).length + 2 <= LIKE_PATTERN_LIMIT
  );
}

// ?2 is the escaped needle, ?3 the needle itself, ?4 (for a needle with a space) its longest
// word escaped. A word holds no space, so where the needle lies in the joined text its word
// lies within one of the texts: the joined text is built only for the rows holding the word.
function likeTest(texts: readonly string[], spaced: boolean): string {
  const joined = texts.join("||' '||");
  const like = (text: string, pattern = "?2") => `${text} LIKE '%'||${pattern}||'%' ESCAPE '\\'`;
  const found = spaced
    ? `((${texts.map((text) => like(text, "?4")).join(" OR ")}) AND ${like(joined)})`
    : texts.map((text) => like(text)).join(" OR ");
  const bytes = texts.map((text) => `length(CAST(${text} AS BLOB))`).join("+");
  const format = "%s".repeat(texts.length);
  const untilNul = `length(CAST(printf('${format}',${texts.join(",")}) AS BLOB))`;
  return `(${found} OR (${untilNul}<${bytes} AND instr(lower(${joined}),?3)>0))`;
}

/** The longest of the needle's runs between spaces, the first of equal ones. */
export function longestWord(needle: string): string {
  return needle.split(" ").reduce((longest, word) => (word.length > longest.length ? word : longest));
}

// ?2 is the needle.
function instrTest(texts: readonly string[]): string {
  return `instr(lower(${texts.join("||' '||")}),?2)>0`;
}

// The e-mail's own texts or one of its recipients' hold the needle.
function either(own: string, recipient: string): string {
  return `(${own} OR e.id IN (SELECT email_id FROM email_recipients WHERE ${recipient}))`;
}

// The match of a non-empty needle, with its parameters after the estate id (?1).
function match(needle: string): { test: string; params: string[] } {
  if (!matchesWithLike(needle)) {
    return { test: either(instrTest(EMAIL_TEXTS), instrTest(RECIPIENT_TEXTS)), params: [needle] };
  }
  const spaced = needle.includes(" ");
  const params = [likeEscaped(needle), needle];
  if (spaced) params.push(likeEscaped(longestWord(needle)));
  return {
    test: either(likeTest(EMAIL_TEXTS, spaced), likeTest(RECIPIENT_TEXTS, spaced)),
    params,
  };
}

/**
 * The thread's e-mails holding the needle (all of them for an empty needle), with the
 * columns of a search hit, in date order.
 */
export function searchStatement(estateId: string, needle: string): Statement {
  if (!matchesWithLike(needle)) {
    return { sql: SEARCH_SQL, params: [estateId, needle, needle, needle] };
  }
  const { test, params } = match(needle);
  return {
    sql: `SELECT ${HIT_COLUMNS} FROM emails e WHERE e.estate_id=?1 AND ${test} ${HIT_ORDER}`,
    params: [estateId, ...params],
  };
}

// The header columns reply linking reads, by the rowid the rows are known by within one search.
const HEADER_COLUMNS =
  "e.rowid AS rowid,e.internet_message_id AS mid,e.in_reply_to AS reply,e.references_json AS refs";

/** The search with each hit's rowid as well, for reply linking: the same rows and order. */
export function linkingSearchStatement(estateId: string, needle: string): Statement {
  const { sql, params } = searchStatement(estateId, needle);
  return { sql: sql.replace(HIT_COLUMNS, `${HIT_COLUMNS},e.rowid AS rowid`), params };
}

/** The headers of the thread's e-mails of the given rowids. */
export function headersOfStatement(estateId: string, rowids: readonly number[]): Statement {
  return {
    sql:
      `SELECT ${HEADER_COLUMNS} FROM emails e WHERE +e.estate_id=?1 AND ` +
      "e.rowid IN (SELECT value FROM json_each(?2))",
    params: [estateId, JSON.stringify(rowids)],
  };
}

// Whether a row's References may be refused by the page's reading (JSON.parse, then a list of
// texts), or, given `holds`, hold an element it accepts. The page may refuse every text
// json_valid refuses; every text holding a NUL character, which JSON.parse refuses wherever it
// stands while json_valid reads a text only up to it; and JSON that is not a list of texts.
// It reads the empty text, which json_valid refuses, as no references, so the caller reads
// each one itself. CASE tries json_type and json_each only on what json_valid accepts, as
// they fail the query on anything else; an OR may have both its sides evaluated (SQLite does
// so outside a WHERE clause). One json_each tells the elements' types and whether one is held.
function unreadableReferences(holds?: string): string {
  const element = holds === undefined ? "type<>'text'" : `type<>'text' OR ${holds}`;
  return (
    "(CASE WHEN NOT json_valid(e.references_json) OR instr(e.references_json,char(0))>0 THEN 1" +
    " WHEN json_type(e.references_json)<>'array' THEN 1" +
    ` ELSE EXISTS(SELECT 1 FROM json_each(e.references_json) WHERE ${element}) END)`
  );
}

/** The References of the thread's e-mails that the page may be unable to read. */
export function unreadableReferencesStatement(estateId: string): Statement {
  return {
    sql:
      "SELECT e.references_json AS refs FROM emails e WHERE e.estate_id=?1 AND " +
      `e.references_json<>'[]' AND ${unreadableReferences()}`,
    params: [estateId],
  };
}

/**
 * The headers of the thread's e-mails, other than the given rowids, that may carry one of the
 * given header values: exactly those whose Message-ID or In-Reply-To is one of them, and those
 * whose References list holds one as the database reads the list. The caller reads each
 * answered list itself and keeps the e-mails that do carry a value, so a list the database
 * reads otherwise than the page only adds a row to look at. With `unreadable`, e-mails whose
 * References the page may be unable to read are answered too, so that the caller's own
 * reading fails on them as it would on the whole thread. The values travel as JSON text and
 * json_each ends each at its first NUL character, so a value holding one would find no
 * carrier by Message-ID or In-Reply-To: the caller does not look for such.
 */
export function carrierStatement(
  estateId: string,
  reachedRowids: readonly number[],
  values: readonly string[],
  unreadable: boolean,
): Statement {
  const holds = "value IN (SELECT value FROM json_each(?3))";
  const refs = unreadable
    ? unreadableReferences(holds)
    : `EXISTS(SELECT 1 FROM json_each(e.references_json) WHERE ${holds})`;
  return {
    sql:
      `SELECT ${HEADER_COLUMNS} FROM emails e WHERE e.estate_id=?1 AND ` +
      "e.rowid NOT IN (SELECT value FROM json_each(?2)) AND (" +
      "e.internet_message_id IN (SELECT value FROM json_each(?3)) OR " +
      "e.in_reply_to IN (SELECT value FROM json_each(?3)) OR " +
      `(e.references_json<>'[]' AND ${refs}))`,
    params: [estateId, JSON.stringify(reachedRowids), JSON.stringify(values)],
  };
}

/** The headers of every e-mail of the thread other than the given rowids. */
export function otherHeadersStatement(
  estateId: string,
  reachedRowids: readonly number[],
): Statement {
  return {
    sql:
      `SELECT ${HEADER_COLUMNS} FROM emails e WHERE e.estate_id=?1 AND ` +
      "e.rowid NOT IN (SELECT value FROM json_each(?2))",
    params: [estateId, JSON.stringify(reachedRowids)],
  };
}
