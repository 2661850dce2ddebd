// The one white-space set of the web UI: every trim and every white-space match uses it.
// It is spelled out rather than taken from `\s` or String.prototype.trim so that it does not
// move with the Unicode version of the web view's script engine.

/** Tab, LF, VT, FF, CR, space, and the Unicode spaces and separators below. */
export const WHITE_SPACE_CHARACTERS =
  "\t\n\u000B\f\r \u00A0\u1680" +
  "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A" +
  "\u2028\u2029\u202F\u205F\u3000\uFEFF";

/** A regular-expression character class matching one white-space character of the set. */
export const WHITE_SPACE_CLASS =
  "[\\t\\n\\u000B\\f\\r \\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF]";

const SET = new Set(WHITE_SPACE_CHARACTERS);

/** Removes white space of the set from both ends of the text. */
export function trimWhiteSpace(text: string): string {
  // A scan rather than /\s+$/: that pattern restarts at every space of an inner run and
  // takes quadratic time on long runs of white space inside the text.
  let start = 0;
  let end = text.length;
  while (start < end && SET.has(text[start])) start++;
  while (end > start && SET.has(text[end - 1])) end--;
  return text.slice(start, end);
}
