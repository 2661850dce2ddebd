// Reads a chosen file as a stream of byte chunks, one bounded slice at a time. A File's own
// stream in the web view reads ahead of its reader without waiting for it, so a large mbox
// archive ends up held in the page's memory almost whole while the splitter is still at its
// first messages; this stream reads the next slice only when the reader asks for a chunk,
// so at most one slice is held beyond what the reader keeps.

/** The bytes of one slice: large enough that reading costs little per message. */
export const SLICE_BYTES = 4 * 1024 * 1024;

/** The part of a File that reading by slices uses. */
export interface SliceableFile {
  readonly size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

/** The file's bytes in order, as chunks of at most `sliceBytes`, each read when asked for. */
export function readInSlices(
  file: SliceableFile,
  sliceBytes: number = SLICE_BYTES,
): ReadableStream<Uint8Array> {
  let at = 0;
  return new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        if (at >= file.size) {
          controller.close();
          return;
        }
        const end = Math.min(file.size, at + sliceBytes);
        const bytes = new Uint8Array(await file.slice(at, end).arrayBuffer());
        at = end;
        controller.enqueue(bytes);
      },
    },
    // Nothing is read ahead: a slice is read only while a read of the stream waits for it.
    { highWaterMark: 0 },
  );
}
