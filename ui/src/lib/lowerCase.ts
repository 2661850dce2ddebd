// Lower-casing for addresses, thread names and subject keys: Unicode's default full
// lower-case mapping, the same on the native side. The script engine's toLowerCase is
// locale-independent and applies the full mapping (İ becomes i + U+0307, final sigma
// becomes ς); toLocaleLowerCase must never be used here, since it follows the user's locale.

export function unicodeLowerCase(text: string): string {
  return text.toLowerCase();
}
