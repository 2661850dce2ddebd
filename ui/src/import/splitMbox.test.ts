import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";

import type { MboxMessage, StreamableFile } from "./importTypes";
import {
  MBOX_EMPTY,
  MBOX_MESSAGE_LIMIT,
  MBOX_MESSAGE_TOO_LARGE,
  MBOX_MISSING_SEPARATOR,
  splitMbox,
} from "./splitMbox";

const MIB = 1024 * 1024;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** A stream over the given chunks, one chunk per pull. */
function streamOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  let next = 0;
  return new ReadableStream<Uint8Array>(
    {
      pull(controller) {
        if (next < chunks.length) controller.enqueue(chunks[next++]);
        else controller.close();
      },
    },
    { highWaterMark: 0 },
  );
}

// A small deterministic generator, so that a failing random split can be replayed.
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

type Chunking = { label: string; split(bytes: Uint8Array): Uint8Array[] };

const chunkings: Chunking[] = [
  { label: "whole", split: (bytes) => [bytes] },
  {
    label: "in 1-byte chunks",
    split: (bytes) => Array.from(bytes, (_, i) => bytes.subarray(i, i + 1)),
  },
  ...[1, 2, 3, 4].map((seed) => ({
    label: `in random chunks (seed ${seed})`,
    split(bytes: Uint8Array) {
      const next = random(seed);
      const chunks: Uint8Array[] = [];
      for (let at = 0; at < bytes.length; ) {
        // Empty chunks are legal in a stream and must change nothing.
        const size = Math.floor(next() * 9);
        chunks.push(bytes.subarray(at, at + size));
        at += size;
      }
      return chunks;
    },
  })),
];

interface Outcome {
  names: string[];
  messages: string[];
  error?: string;
}

async function split(file: StreamableFile): Promise<Outcome> {
  const outcome: Outcome = { names: [], messages: [] };
  try {
    for await (const message of splitMbox(file)) {
      outcome.names.push(message.name);
      outcome.messages.push(decoder.decode(message.bytes));
    }
  } catch (failure) {
    outcome.error = (failure as Error).message;
  }
  return outcome;
}

interface Case {
  name: string;
  input: string;
  messages: string[];
  error?: string;
}

const cases: Case[] = [
  {
    name: "cuts at every separator and drops the separator lines",
    input:
      "From a@x Mon Jan 1 00:00:00 2024\nSubject: one\n\nbody\n\n" +
      "From b\nSubject: two\n\nbody 2\n",
    messages: ["Subject: one\n\nbody\n\n", "Subject: two\n\nbody 2\n"],
  },
  {
    name: "keeps CR LF line ends as stored",
    input: "From a\r\nA: 1\r\n\r\nx\r\nFrom b\r\nB: 2\r\n",
    messages: ["A: 1\r\n\r\nx\r\n", "B: 2\r\n"],
  },
  {
    name: "keeps a last line without line end",
    input: "From a\nA: 1\n\nlast words",
    messages: ["A: 1\n\nlast words"],
  },
  {
    name: "removes exactly one > from a quoted From line and leaves other > lines alone",
    input: "From a\n>>From x\n>From y\n>text\n>>>From z\n> From w\n>From\n>\n",
    messages: [">From x\nFrom y\n>text\n>>From z\n> From w\n>From\n>\n"],
  },
  {
    name: "unquotes a line that is only >From and a space",
    input: "From a\n>From \n",
    messages: ["From \n"],
  },
  {
    name: "starts a new message at a body line beginning with From",
    input: "From a\nhello\nFrom the start of it\nagain\n",
    messages: ["hello\n", "again\n"],
  },
  {
    name: "counts only messages yielded: two separators in a row give message 1",
    input: "From a\nFrom b\nbody\n",
    messages: ["body\n"],
  },
  {
    name: "matches the separator case-sensitively and only with its space",
    input: "From a\nfrom b\nFrom\nFROM c\n",
    messages: ["from b\nFrom\nFROM c\n"],
  },
  {
    name: "accepts blank lines before the first separator",
    input: "\n \r\n  \nFrom a\nbody\n",
    messages: ["body\n"],
  },
  {
    name: "keeps a message made only of a blank line",
    input: "From a\n\nFrom b\n",
    messages: ["\n"],
  },
  {
    name: "ends a message at a last separator without line end",
    input: "From a\nbody\nFrom b",
    messages: ["body\n"],
  },
  {
    name: "keeps bytes that are not ASCII as they are",
    input: "From a\nGrüße, 日本 😀\n",
    messages: ["Grüße, 日本 😀\n"],
  },
  {
    name: "yields nothing for separator lines only",
    input: "From a\nFrom b\nFrom c",
    messages: [],
  },
  {
    name: "rejects a text line before the first separator",
    input: "hello\nFrom a\nbody\n",
    messages: [],
    error: MBOX_MISSING_SEPARATOR,
  },
  {
    name: "rejects a text line after leading blank lines",
    input: "\n\n\t\nFrom a\n",
    messages: [],
    error: MBOX_MISSING_SEPARATOR,
  },
  {
    name: "rejects a file of one text line without line end",
    input: "no mbox here",
    messages: [],
    error: MBOX_MISSING_SEPARATOR,
  },
  {
    name: "drops a long separator line and keeps the message after it",
    input: `From ${"s".repeat(40)}\nbody\nFrom ${"t".repeat(30)}`,
    messages: ["body\n"],
  },
  {
    name: "tells a separator by its fifth byte",
    input: "From a\nx\nFrom\ty\nFrom  z\nFromage\n",
    messages: ["x\nFrom\ty\n", "Fromage\n"],
  },
  {
    name: "ignores a long blank line before the first separator",
    input: `${" ".repeat(40)}\r\n${" \r".repeat(20)}\nFrom a\nbody\n`,
    messages: ["body\n"],
  },
  {
    name: "rejects a long blank start whose line turns into text",
    input: `${" ".repeat(40)}text\nFrom a\n`,
    messages: [],
    error: MBOX_MISSING_SEPARATOR,
  },
  {
    name: "rejects a line that only begins like a separator before the first one",
    input: "Frog\nFrom a\nbody\n",
    messages: [],
    error: MBOX_MISSING_SEPARATOR,
  },
  {
    name: "rejects a separator that does not start its line",
    input: " From a\nbody\n",
    messages: [],
    error: MBOX_MISSING_SEPARATOR,
  },
  { name: "rejects an empty file", input: "", messages: [], error: MBOX_EMPTY },
  {
    name: "rejects a file of blank lines only",
    input: "\n\r\n  \n ",
    messages: [],
    error: MBOX_EMPTY,
  },
  {
    name: "rejects a file of one long blank line",
    input: " \r".repeat(30),
    messages: [],
    error: MBOX_EMPTY,
  },
];

const archive = (input: Uint8Array | string, split: Chunking["split"]): StreamableFile => ({
  name: "archive.mbox",
  stream: () => streamOf(split(typeof input === "string" ? encoder.encode(input) : input)),
});

describe("splitMbox", () => {
  for (const chunking of chunkings) {
    describe(`fed ${chunking.label}`, () => {
      test.each(cases)("$name", async ({ input, messages, error }) => {
        const outcome = await split(archive(input, chunking.split));
        expect(outcome).toEqual({
          names: messages.map((_, i) => `archive.mbox / message ${i + 1}.eml`),
          messages,
          ...(error === undefined ? {} : { error }),
        });
      });
    });
  }

  test("releases the stream's reader when the sequence fails or is left early", async () => {
    const failing = streamOf([encoder.encode("text\n")]);
    await split({ name: "a.mbox", stream: () => failing });
    expect(failing.locked).toBe(false);

    const left = streamOf([encoder.encode("From a\nx\nFrom b\ny\n")]);
    for await (const message of splitMbox({ name: "a.mbox", stream: () => left })) {
      expect(message.name).toBe("a.mbox / message 1.eml");
      break;
    }
    expect(left.locked).toBe(false);
  });
});

setFlagsFromString("--expose-gc");
const collectGarbage = runInNewContext("gc") as () => void;

/**
 * A large chunk that costs next to nothing to hand out again and again: each copy is a new
 * buffer object over one shared memory, so the copies the splitter still holds can be told
 * from those it has let go of, without the test allocating a byte per byte streamed.
 */
class SharedBlock {
  private readonly memory: SharedArrayBuffer;
  constructor(...parts: Uint8Array[]) {
    const bytes = join(parts);
    this.memory = new SharedArrayBuffer(bytes.length);
    new Uint8Array(this.memory).set(bytes);
  }
  copy(): Uint8Array {
    return new Uint8Array(structuredClone(this.memory));
  }
}

/** A small run of bytes (given anew each time) or a large shared block. */
type Piece = Uint8Array | SharedBlock;

function join(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  parts.reduce((at, part) => (out.set(part, at), at + part.length), 0);
  return out;
}

/**
 * A stream of the given pieces, generated as it is read, that samples every few chunks how
 * much the splitter holds: the shared blocks it still references, and every buffer of its
 * own (the test allocates none but the small pieces). `delivered` counts the bytes read.
 */
function generated(pieces: Piece[]) {
  const copies: { buffer: WeakRef<ArrayBufferLike>; size: number }[] = [];
  const held = async (): Promise<number> => {
    // A weak reference made in this turn of the event loop keeps its buffer alive until the
    // turn ends, so sample in the next. Dead buffers are freed in the background after a
    // collection; the second one waits for that.
    await new Promise((resolve) => setImmediate(resolve));
    collectGarbage();
    collectGarbage();
    const live = copies.filter((copy) => copy.buffer.deref() !== undefined);
    return live.reduce((sum, copy) => sum + copy.size, process.memoryUsage().arrayBuffers);
  };
  const file = {
    name: "big.mbox",
    delivered: 0,
    baseline: 0,
    peak: 0,
    stream(): ReadableStream<Uint8Array> {
      let next = 0;
      return new ReadableStream<Uint8Array>(
        {
          async pull(controller) {
            if (next % 30 === 0 || next === pieces.length) {
              const bytes = await held();
              if (next === 0) file.baseline = bytes;
              file.peak = Math.max(file.peak, bytes);
            }
            if (next === pieces.length) return controller.close();
            const piece = pieces[next++];
            const chunk = piece instanceof SharedBlock ? piece.copy() : piece.slice();
            if (piece instanceof SharedBlock) {
              copies.push({ buffer: new WeakRef(chunk.buffer), size: chunk.length });
            }
            file.delivered += chunk.length;
            controller.enqueue(chunk);
          },
        },
        { highWaterMark: 0 },
      );
    },
  };
  return file;
}

/** Bytes the splitter held at most beyond what was held when the stream began. */
const heldGrowth = (file: ReturnType<typeof generated>) => file.peak - file.baseline;

/**
 * `lead`, then `mib` MiB of `fill` without a line feed, then `tail`, chunked as `chunking`
 * cuts the lead and the tail. Fed whole, the lead and the tail sit inside the first and the
 * last MiB's chunk, so the bytes that decide a line's kind arrive in one piece with the rest.
 */
function bulkPieces(
  lead: string,
  fill: string,
  mib: number,
  tail: string,
  chunking: Chunking,
): Piece[] {
  const mibOfFill = new Uint8Array(MIB).fill(fill.charCodeAt(0));
  const [leadBytes, tailBytes] = [encoder.encode(lead), encoder.encode(tail)];
  const block = new SharedBlock(mibOfFill);
  const bulk: Piece[] = Array<Piece>(mib).fill(block);
  if (chunking.label === "whole") {
    bulk[0] = new SharedBlock(leadBytes, mibOfFill);
    bulk[mib - 1] = new SharedBlock(mibOfFill, tailBytes);
    return bulk;
  }
  return [...chunking.split(leadBytes), ...bulk, ...chunking.split(tailBytes)];
}

function filled(size: number, byte: string, lastByte?: string): Uint8Array {
  const bytes = new Uint8Array(size).fill(byte.charCodeAt(0));
  if (lastByte !== undefined) bytes[size - 1] = lastByte.charCodeAt(0);
  return bytes;
}

async function collect(file: StreamableFile): Promise<{ messages: MboxMessage[]; error?: string }> {
  const messages: MboxMessage[] = [];
  try {
    for await (const message of splitMbox(file)) messages.push(message);
  } catch (failure) {
    return { messages, error: (failure as Error).message };
  }
  return { messages };
}

describe("splitMbox's 100 MiB limit", () => {
  const mibLines = (count: number): Piece[] =>
    Array<Piece>(count).fill(new SharedBlock(filled(MIB, "x", "\n")));

  test("fails a message over the limit after the earlier messages were yielded", async () => {
    const lead = encoder.encode("From a\nfirst\nFrom b\n");
    const file = generated([lead, ...mibLines(101), encoder.encode("more\n")]);
    const { messages, error } = await collect(file);
    expect(messages.map((m) => decoder.decode(m.bytes))).toEqual(["first\n"]);
    expect(error).toBe(MBOX_MESSAGE_TOO_LARGE);
    // It stops at the line that crosses the limit and reads no further.
    expect(file.delivered).toBe(lead.length + 101 * MIB);
  });

  test("keeps a message of exactly the limit, also when the next separator comes in pieces", async () => {
    const chunks = [encoder.encode("From a\n"), ...Array<Uint8Array>(100).fill(filled(MIB, "x", "\n"))];
    chunks.push(encoder.encode("From b"), encoder.encode("\nlast\n"));
    const { messages, error } = await collect({ name: "a.mbox", stream: () => streamOf(chunks) });
    expect(error).toBeUndefined();
    expect(messages.map((m) => m.bytes.length)).toEqual([MBOX_MESSAGE_LIMIT, 5]);
  });

  // 150 MiB without a single line feed, after a lead and before a tail. Only a body line
  // counts toward the limit; a line that belongs to no message is never held, whatever its
  // length, and a line of text before the first separator ends the archive at once.
  interface LongLineCase {
    name: string;
    lead: string;
    fill: string;
    tail?: string;
    messages: string[];
    error?: string;
    /** The archive ends after this many bytes at most. */
    readAtMost?: number;
  }
  const longLines: LongLineCase[] = [
    {
      name: "fails a body line with the limit text",
      lead: "From a\nheader: 1\n\n",
      fill: "y",
      messages: [],
      error: MBOX_MESSAGE_TOO_LARGE,
      readAtMost: MBOX_MESSAGE_LIMIT + 2 * MIB,
    },
    {
      name: "fails a body line that loses its > with the limit text",
      lead: "From a\n>From ",
      fill: "y",
      messages: [],
      error: MBOX_MESSAGE_TOO_LARGE,
      readAtMost: MBOX_MESSAGE_LIMIT + 2 * MIB,
    },
    {
      name: "fails a body line whose fifth byte makes it no separator with the limit text",
      lead: "From a\nfirst\nFrom",
      fill: "y",
      messages: [],
      error: MBOX_MESSAGE_TOO_LARGE,
      readAtMost: MBOX_MESSAGE_LIMIT + 2 * MIB,
    },
    {
      name: "drops a separator line and imports the message after it",
      lead: "From ",
      fill: "y",
      tail: "\nSubject: after\n\nbody\n",
      messages: ["Subject: after\n\nbody\n"],
    },
    {
      name: "drops a separator line between two messages",
      lead: "From a\nfirst\nFrom",
      fill: " ",
      tail: "\r\nsecond\r\n",
      messages: ["first\n", "second\r\n"],
    },
    {
      name: "drops a last separator line without line end",
      lead: "From a\nfirst\nFrom ",
      fill: "y",
      messages: ["first\n"],
    },
    {
      name: "ignores a blank line before the first separator",
      lead: "\r\n",
      fill: " ",
      tail: "\r\nFrom a\nbody\n",
      messages: ["body\n"],
    },
    {
      name: "rejects a blank file without separator as empty",
      lead: "\n",
      fill: " ",
      messages: [],
      error: MBOX_EMPTY,
    },
    {
      name: "rejects text before any separator at once",
      lead: "",
      fill: "y",
      messages: [],
      error: MBOX_MISSING_SEPARATOR,
      readAtMost: 2 * MIB,
    },
    {
      name: "rejects a blank line that turns into text before any separator",
      lead: "",
      fill: " ",
      tail: "text\nFrom a\nbody\n",
      messages: [],
      error: MBOX_MISSING_SEPARATOR,
    },
  ];

  // The 1-byte and two random chunkings cut the lead and tail; whole, they share a chunk.
  for (const chunking of chunkings.slice(0, 4)) {
    describe(`fed ${chunking.label}`, () => {
      test.each(longLines)("$name", async ({ lead, fill, tail = "", messages, error, readAtMost }) => {
        const file = generated(bulkPieces(lead, fill, 150, tail, chunking));
        const outcome = await collect(file);
        expect({
          messages: outcome.messages.map((m) => decoder.decode(m.bytes)),
          error: outcome.error,
        }).toEqual({ messages, error });
        if (readAtMost !== undefined) expect(file.delivered).toBeLessThanOrEqual(readAtMost);
        // A body line may fill one message; nothing else is held beyond a chunk or two.
        const allowed = error === MBOX_MESSAGE_TOO_LARGE ? MBOX_MESSAGE_LIMIT + 4 * MIB : 4 * MIB;
        expect(heldGrowth(file)).toBeLessThanOrEqual(allowed);
      }, 120_000);
    });
  }
});
