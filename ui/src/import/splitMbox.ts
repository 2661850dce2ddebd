// Cuts an mbox archive, read as a stream of byte chunks, into its messages. Only the message
// being collected and the incomplete last line are held, never the whole archive; both count
// toward the per-message limit, so a file without line feeds cannot grow without bound.

import type { MboxMessage, StreamableFile } from "./importTypes";

export const MBOX_MESSAGE_TOO_LARGE =
  "A message exceeds the 100 MB import limit. Earlier messages were kept.";
export const MBOX_MISSING_SEPARATOR = "Not a supported mbox archive: missing From separator.";
export const MBOX_EMPTY = "The mbox archive is empty or invalid.";

/** The most bytes one message may hold (100 MiB). */
export const MBOX_MESSAGE_LIMIT = 100 * 1024 * 1024;

const LF = 0x0a;
const CR = 0x0d;
const SPACE = 0x20;
const QUOTE = 0x3e; // ">"
const SEPARATOR = [0x46, 0x72, 0x6f, 0x6d, 0x20]; // "From "

function startsWithSeparator(bytes: Uint8Array, at: number, end: number): boolean {
  if (end - at < SEPARATOR.length) return false;
  for (let i = 0; i < SEPARATOR.length; i++) {
    if (bytes[at + i] !== SEPARATOR[i]) return false;
  }
  return true;
}

/** True when the line is a run of one or more ">" directly followed by "From ". */
function isQuotedSeparator(bytes: Uint8Array, at: number, end: number): boolean {
  let i = at;
  while (i < end && bytes[i] === QUOTE) i++;
  return i > at && startsWithSeparator(bytes, i, end);
}

function isBlank(bytes: Uint8Array, at: number, end: number): boolean {
  for (let i = at; i < end; i++) {
    const b = bytes[i];
    if (b !== LF && b !== CR && b !== SPACE) return false;
  }
  return true;
}

function join(parts: Uint8Array[], size: number): Uint8Array {
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/**
 * The incomplete last line, kept as the chunk pieces it arrived in and joined once when its
 * line feed arrives. Its first five bytes are kept apart so that the line can be judged
 * (separator or not) before it is complete.
 */
class PendingLine {
  pieces: Uint8Array[] = [];
  size = 0;
  private head: number[] = [];

  add(piece: Uint8Array): void {
    if (piece.length === 0) return;
    this.pieces.push(piece);
    this.size += piece.length;
    for (let i = 0; this.head.length < SEPARATOR.length && i < piece.length; i++) {
      this.head.push(piece[i]);
    }
  }

  /** Known only once five bytes have arrived; shorter lines are too small to matter. */
  get knownHead(): Uint8Array | undefined {
    return this.head.length === SEPARATOR.length ? Uint8Array.from(this.head) : undefined;
  }

  take(): Uint8Array {
    const line = this.pieces.length === 1 ? this.pieces[0] : join(this.pieces, this.size);
    this.pieces = [];
    this.size = 0;
    this.head = [];
    return line;
  }
}

/**
 * Yields the archive's messages in order, each named "{file} / message {n}.eml". Ends with a
 * failure carrying the archive's own text when it is not an mbox archive or a message is
 * too large; messages yielded before stay yielded.
 */
export async function* splitMbox(file: StreamableFile): AsyncGenerator<MboxMessage> {
  const reader = file.stream().getReader();
  let seenSeparator = false;
  let count = 0;
  // The current message: byte ranges of chunks (and whole joined lines), joined on yield.
  let parts: Uint8Array[] = [];
  let size = 0;
  const pending = new PendingLine();

  const takeMessage = (): MboxMessage => {
    count += 1;
    const bytes = join(parts, size);
    parts = [];
    size = 0;
    return { name: `${file.name} / message ${count}.eml`, bytes };
  };

  const grow = (added: number): void => {
    size += added;
    if (size > MBOX_MESSAGE_LIMIT) throw new Error(MBOX_MESSAGE_TOO_LARGE);
  };

  // A line still waiting for its line feed is held in memory too. A body line can only lose
  // one ">" on completion, so once message and line together are certain to exceed the limit
  // there is no reason to wait; any other line (a separator, a line before the first
  // separator) fails once it alone is larger than a message may be.
  const checkPending = (): void => {
    const head = pending.knownHead;
    if (head === undefined) return;
    const isBody = seenSeparator && !startsWithSeparator(head, 0, head.length);
    if (isBody) {
      const atLeast = pending.size - (head[0] === QUOTE ? 1 : 0);
      if (size + atLeast > MBOX_MESSAGE_LIMIT) throw new Error(MBOX_MESSAGE_TOO_LARGE);
    } else if (pending.size > MBOX_MESSAGE_LIMIT) {
      throw new Error(MBOX_MESSAGE_TOO_LARGE);
    }
  };

  try {
    for (;;) {
      const { done, value: chunk } = await reader.read();
      if (done) break;
      if (chunk.length === 0) continue;

      let pos = 0;
      if (pending.size > 0) {
        const lf = chunk.indexOf(LF);
        if (lf < 0) {
          pending.add(chunk);
          checkPending();
          continue;
        }
        pending.add(chunk.subarray(0, lf + 1));
        const line = pending.take();
        const message = takeLine(line);
        if (message) yield message;
        pos = lf + 1;
      }

      // Consecutive body lines of one chunk are kept as one range of it; the range is cut
      // where a line is dropped or loses its ">".
      let runStart = pos;
      const flushRun = (end: number): void => {
        if (end > runStart) parts.push(chunk.subarray(runStart, end));
      };
      for (;;) {
        const lf = chunk.indexOf(LF, pos);
        if (lf < 0) break;
        const end = lf + 1;
        if (!seenSeparator) {
          if (startsWithSeparator(chunk, pos, end)) seenSeparator = true;
          else if (!isBlank(chunk, pos, end)) throw new Error(MBOX_MISSING_SEPARATOR);
          runStart = end;
        } else if (startsWithSeparator(chunk, pos, end)) {
          flushRun(pos);
          runStart = end;
          if (size > 0) yield takeMessage();
        } else if (chunk[pos] === QUOTE && isQuotedSeparator(chunk, pos, end)) {
          flushRun(pos);
          runStart = pos + 1;
          grow(end - pos - 1);
        } else {
          grow(end - pos);
        }
        pos = end;
      }
      flushRun(pos);
      if (pos < chunk.length) {
        pending.add(chunk.subarray(pos));
        checkPending();
      }
    }

    if (pending.size > 0) {
      const line = pending.take();
      const message = takeLine(line);
      if (message) yield message;
    }
    if (!seenSeparator) throw new Error(MBOX_EMPTY);
    if (size > 0) yield takeMessage();
  } finally {
    reader.releaseLock();
  }

  // One whole line that was joined from several chunks (or the last line of the stream);
  // returns the finished message when the line is a separator that ends one.
  function takeLine(line: Uint8Array): MboxMessage | undefined {
    const end = line.length;
    if (!seenSeparator) {
      if (startsWithSeparator(line, 0, end)) seenSeparator = true;
      else if (!isBlank(line, 0, end)) throw new Error(MBOX_MISSING_SEPARATOR);
      return undefined;
    }
    if (startsWithSeparator(line, 0, end)) {
      return size > 0 ? takeMessage() : undefined;
    }
    const kept = line[0] === QUOTE && isQuotedSeparator(line, 0, end) ? line.subarray(1) : line;
    parts.push(kept);
    grow(kept.length);
    return undefined;
  }
}
