// Cuts an mbox archive, read as a stream, into its messages.

import type { MboxMessage, StreamableFile } from "./importTypes";

export async function* splitMbox(_file: StreamableFile): AsyncGenerator<MboxMessage> {
  throw new Error("The mbox import is not built yet.");
}
