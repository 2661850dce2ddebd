// The senders and domains a user leaves out of a research search: how the typed list is read,
// which senders it covers, and the local-storage entry that remembers it per thread and phrase.

import { unicodeLowerCase } from "../lib/lowerCase";
import { WHITE_SPACE_CLASS, trimWhiteSpace } from "../lib/whiteSpace";

const SEPARATORS = new RegExp(`(?:${WHITE_SPACE_CLASS}|[,;])+`);

// An optional local part, then dotted labels and a top-level label of letters only. Labels
// are separated by dots, which no label may hold, so the pattern cannot backtrack without
// bound. Without the `u` flag the case-insensitive match keeps non-ASCII letters out of a-z.
const ENTRY = new RegExp(
  `^(?:[^@${WHITE_SPACE_CLASS.slice(1, -1)}]+@)?(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\\.)+[a-z]{2,}$`,
  "i",
);

const EXAMPLE_ADDRESS = "name@example.com";
const EXAMPLE_DOMAIN = "example.com";

/** The message for the first entry that is neither an address nor a domain. */
export function invalidExclusionText(piece: string): string {
  return (
    `\u201C${piece}\u201D is not an email address or domain. ` +
    `Use ${EXAMPLE_ADDRESS} or ${EXAMPLE_DOMAIN}.`
  );
}

/**
 * The entries of a typed exclusion list, lower-cased, in the order of first occurrence,
 * each without one leading "@". Throws with the invalid-entry message for a bad entry.
 */
export function parseExclusions(text: string): string[] {
  const pieces = new Set(
    unicodeLowerCase(text)
      .split(SEPARATORS)
      .filter((piece) => piece !== ""),
  );
  const entries: string[] = [];
  for (const piece of pieces) {
    const entry = piece.startsWith("@") ? piece.slice(1) : piece;
    if (!ENTRY.test(entry)) throw new Error(invalidExclusionText(piece));
    entries.push(entry);
  }
  return entries;
}

/**
 * An address entry covers that one address; a domain entry covers the domain and its
 * subdomains, never a longer name that merely ends in the same letters.
 */
export function isExcludedSender(sender: string, entries: readonly string[]): boolean {
  const address = unicodeLowerCase(trimWhiteSpace(sender));
  const domain = address.slice(address.lastIndexOf("@") + 1);
  return entries.some((entry) =>
    entry.includes("@") ? address === entry : domain === entry || domain.endsWith(`.${entry}`),
  );
}

/** The local-storage key of the exclusion text for one thread and search phrase. */
export function exclusionStorageKey(estateId: string, phrase: string): string {
  const needle = unicodeLowerCase(trimWhiteSpace(phrase));
  return `search-exclusions:${JSON.stringify([estateId, needle])}`;
}

/** The stored exclusion text, or "" when there is none or local storage cannot be read. */
export function loadExclusions(estateId: string, phrase: string): string {
  try {
    return globalThis.localStorage.getItem(exclusionStorageKey(estateId, phrase)) ?? "";
  } catch {
    return "";
  }
}
