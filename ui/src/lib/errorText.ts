// The text an error line shows for a failure: the message of a thrown error, or the text
// form of anything else (the native side rejects with plain texts).

export function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
