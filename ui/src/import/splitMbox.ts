// Cuts an mbox archive, read as a stream of byte chunks, into its messages. Only the message
// being collected and the incomplete last line are held, never the whole archive. A body line
// counts toward the per-message limit while it is still incomplete; a line that belongs to no
// message is judged by its first bytes and then dropped as it streams, so a file without line
// feeds cannot grow without bound either way.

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
 * The incomplete last line. It is held as it arrives until its first five bytes are there
 * (or its line feed, for a shorter line), and is then judged once. A body line goes on being
 * held, as the chunk pieces it arrived in, and is joined once when its line feed comes. A
 * separator, or a blank line before the first separator, is only counted: neither belongs to
 * a message, so it holds no memory however long it grows.
 */
class PendingLine {
  kind: "undecided" | "body" | "separator" | "blank" = "undecided";
  /** Bytes of the line so far, dropped ones included. */
  length = 0;
  /** Bytes of the line still held. */
  held = 0;
  /** The line's first byte, once it has one. */
  first: number | undefined;
  private pieces: Uint8Array[] = [];

  hold(piece: Uint8Array): void {
    if (this.first === undefined) this.first = piece[0];
    this.pieces.push(piece);
    this.held += piece.length;
  }

  /** The first five bytes, once they have arrived. */
  head(): Uint8Array | undefined {
    if (this.held < SEPARATOR.length) return undefined;
    const head = new Uint8Array(SEPARATOR.length);
    let at = 0;
    for (const piece of this.pieces) {
      const n = Math.min(piece.length, head.length - at);
      head.set(piece.subarray(0, n), at);
      at += n;
      if (at === head.length) break;
    }
    return head;
  }

  isBlank(): boolean {
    return this.pieces.every((piece) => isBlank(piece, 0, piece.length));
  }

  /** Lets go of the held bytes; the line itself goes on. */
  drop(kind: "separator" | "blank"): void {
    this.kind = kind;
    this.pieces = [];
    this.held = 0;
  }

  /** Ends the line and hands over what was held of it. */
  take(): Uint8Array {
    const line = this.pieces.length === 1 ? this.pieces[0] : join(this.pieces, this.held);
    this.kind = "undecided";
    this.length = 0;
    this.held = 0;
    this.first = undefined;
    this.pieces = [];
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

  // A separator or a line before the first separator is known by its first five bytes, so it
  // is judged as soon as they are there and is never held beyond them. A line before the
  // first separator that is neither a separator nor blank ends the archive at once.
  const judgePending = (): void => {
    const head = pending.head();
    if (head === undefined) return;
    if (startsWithSeparator(head, 0, head.length)) pending.drop("separator");
    else if (seenSeparator) pending.kind = "body";
    else if (pending.isBlank()) pending.drop("blank");
    else throw new Error(MBOX_MISSING_SEPARATOR);
  };

  // Adds the next piece of the incomplete last line (its last piece keeps the line feed).
  const extendPending = (piece: Uint8Array): void => {
    pending.length += piece.length;
    if (pending.kind === "separator") return;
    if (pending.kind === "blank") {
      if (!isBlank(piece, 0, piece.length)) throw new Error(MBOX_MISSING_SEPARATOR);
      return;
    }
    pending.hold(piece);
    if (pending.kind === "undecided") judgePending();
    // A body line can only lose one ">" on completion, so once message and line together are
    // certain to exceed the limit there is no reason to wait for its line feed.
    if (pending.kind === "body") {
      const atLeast = pending.held - (pending.first === QUOTE ? 1 : 0);
      if (size + atLeast > MBOX_MESSAGE_LIMIT) throw new Error(MBOX_MESSAGE_TOO_LARGE);
    }
  };

  // Ends the incomplete last line; returns the finished message when the line is a separator
  // that ends one.
  const finishPending = (): MboxMessage | undefined => {
    const kind = pending.kind;
    const line = pending.take();
    if (kind === "blank") return undefined;
    if (kind === "separator") {
      seenSeparator = true;
      return size > 0 ? takeMessage() : undefined;
    }
    return takeLine(line);
  };

  try {
    for (;;) {
      const { done, value: chunk } = await reader.read();
      if (done) break;
      if (chunk.length === 0) continue;

      let pos = 0;
      if (pending.length > 0) {
        const lf = chunk.indexOf(LF);
        if (lf < 0) {
          extendPending(chunk);
          continue;
        }
        extendPending(chunk.subarray(0, lf + 1));
        const message = finishPending();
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
      if (pos < chunk.length) extendPending(chunk.subarray(pos));
    }

    if (pending.length > 0) {
      const message = finishPending();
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
