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
  { name: "rejects an empty file", input: "", messages: [], error: MBOX_EMPTY },
  {
    name: "rejects a file of blank lines only",
    input: "\n\r\n  \n ",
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

/**
 * A generated stream of `total` bytes: `lead`, then `line` repeated. The repeated chunk is one
 * shared buffer, so the test holds little memory however much the splitter keeps of it.
 */
function generated(lead: string, line: Uint8Array, count: number, tail = "") {
  const chunks = [
    encoder.encode(lead),
    ...Array<Uint8Array>(count).fill(line),
    encoder.encode(tail),
  ];
  const file = {
    name: "big.mbox",
    delivered: 0,
    stream(): ReadableStream<Uint8Array> {
      let next = 0;
      return new ReadableStream<Uint8Array>(
        {
          pull(controller) {
            if (next === chunks.length) return controller.close();
            const chunk = chunks[next++];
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
  const MIB_LINE = filled(MIB, "x", "\n");

  test("fails a message over the limit after the earlier messages were yielded", async () => {
    const file = generated("From a\nfirst\nFrom b\n", MIB_LINE, 101, "more\n");
    const { messages, error } = await collect(file);
    expect(messages.map((m) => decoder.decode(m.bytes))).toEqual(["first\n"]);
    expect(error).toBe(MBOX_MESSAGE_TOO_LARGE);
    // It stops at the line that crosses the limit and reads no further.
    expect(file.delivered).toBe(encoder.encode("From a\nfirst\nFrom b\n").length + 101 * MIB);
  });

  test("keeps a message of exactly the limit, also when the next separator comes in pieces", async () => {
    const chunks = [encoder.encode("From a\n"), ...Array<Uint8Array>(100).fill(MIB_LINE)];
    chunks.push(encoder.encode("From b"), encoder.encode("\nlast\n"));
    const { messages, error } = await collect({ name: "a.mbox", stream: () => streamOf(chunks) });
    expect(error).toBeUndefined();
    expect(messages.map((m) => m.bytes.length)).toEqual([MBOX_MESSAGE_LIMIT, 5]);
  });

  test.each([
    ["a body line", "From a\nheader: 1\n\n"],
    ["a separator line", "From "],
    ["text before any separator", ""],
  ])(
    "fails %s that never ends without holding much more than the limit",
    async (_, lead) => {
      // 150 MiB without a single line feed.
      const file = generated(lead, filled(MIB, "y"), 150);
      const { messages, error } = await collect(file);
      expect(messages).toEqual([]);
      expect(error).toBe(MBOX_MESSAGE_TOO_LARGE);
      expect(file.delivered).toBeLessThanOrEqual(MBOX_MESSAGE_LIMIT + 2 * MIB);
    },
  );
});
