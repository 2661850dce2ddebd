// The subject key: a subject without its leading reply and forward prefixes, trimmed and
// lower-cased. It is stored in `normalized_subject` and feeds the import hash of .eml and
// mbox messages, so any change here changes which messages count as duplicates.

import { unicodeLowerCase } from "./lowerCase";
import { WHITE_SPACE_CLASS, trimWhiteSpace } from "./whiteSpace";

// Letters are listed in both cases rather than matched with the `i` flag, so that only the
// ASCII letters r, e, f, w, d take part (no Kelvin sign or other case-folding relatives).
// White space after a prefix's colon is left to the trim that follows: two white-space runs
// side by side in the pattern would let long runs backtrack in quadratic time.
const WS = `${WHITE_SPACE_CLASS}*`;
const PREFIX = `${WS}(?:[Rr][Ee]|[Ff][Ww][Dd]|[Ff][Ww])${WS}:`;
const LEADING_PREFIXES = new RegExp(`^(?:${PREFIX})+`);

export function normalizeSubject(subject: string): string {
  return unicodeLowerCase(trimWhiteSpace(subject.replace(LEADING_PREFIXES, "")));
}
