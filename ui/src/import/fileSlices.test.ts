import { readInSlices, type SliceableFile } from "./fileSlices";
import type { StreamableFile } from "./importTypes";
import { splitMbox } from "./splitMbox";

/** A file over `bytes` that records every slice it is asked for. */
function fileOf(bytes: Uint8Array): SliceableFile & { slices: [number, number][] } {
  const slices: [number, number][] = [];
  return {
    size: bytes.length,
    slices,
    slice(start, end) {
      slices.push([start, end]);
      return new Blob([bytes.slice(start, end)]);
    },
  };
}

async function chunksOf(stream: ReadableStream<Uint8Array>): Promise<Uint8Array[]> {
  const chunks: Uint8Array[] = [];
  const reader = stream.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return chunks;
    chunks.push(value);
  }
}

const bytesOf = (size: number) => Uint8Array.from({ length: size }, (_, i) => (i * 7 + 3) % 256);

describe("readInSlices", () => {
  test.each([
    { size: 0, sliceBytes: 4, lengths: [] },
    { size: 1, sliceBytes: 4, lengths: [1] },
    { size: 4, sliceBytes: 4, lengths: [4] },
    { size: 5, sliceBytes: 4, lengths: [4, 1] },
    { size: 11, sliceBytes: 4, lengths: [4, 4, 3] },
    { size: 12, sliceBytes: 3, lengths: [3, 3, 3, 3] },
  ])("delivers $size bytes in slices of $sliceBytes as $lengths", async (cut) => {
    const { size, sliceBytes, lengths } = cut;
    const bytes = bytesOf(size);
    const chunks = await chunksOf(readInSlices(fileOf(bytes), sliceBytes));
    expect(chunks.map((chunk) => chunk.length)).toEqual(lengths);
    expect(Array.from(chunks.flatMap((chunk) => Array.from(chunk)))).toEqual(Array.from(bytes));
  });

  test("reads a slice only while a read waits for it", async () => {
    const file = fileOf(bytesOf(20));
    const reader = readInSlices(file, 4).getReader();
    const settle = () => new Promise((done) => setTimeout(done, 10));
    await settle();
    expect(file.slices).toEqual([]);
    await reader.read();
    await settle();
    expect(file.slices).toEqual([[0, 4]]);
    await reader.read();
    await settle();
    expect(file.slices).toEqual([
      [0, 4],
      [4, 8],
    ]);
  });

  test("an archive read in slices splits into the messages it holds when read whole", async () => {
    const text = "From a\nSubject: one\n\nbody\n>From here\nFrom b\nSubject: two\r\n\r\nend";
    const bytes = new TextEncoder().encode(text);
    const whole: StreamableFile = { name: "a.mbox", stream: () => new Blob([bytes]).stream() };
    const sliced: StreamableFile = {
      name: "a.mbox",
      stream: () => readInSlices(fileOf(bytes), 5),
    };
    const messages = async (file: StreamableFile) => {
      const out: string[] = [];
      for await (const message of splitMbox(file)) {
        out.push(`${message.name}: ${new TextDecoder().decode(message.bytes)}`);
      }
      return out;
    };
    expect(await messages(sliced)).toEqual(await messages(whole));
    expect(await messages(sliced)).toHaveLength(2);
  });
});
