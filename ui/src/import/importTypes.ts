// What the .eml and mbox import is given for each file and what it answers for it.

import type { ParsedEmail } from "./parsedEmail";

/** One file of an import batch; `read` delivers its content only when the batch reaches it. */
export interface ImportItem {
  name: string;
  read(): Promise<ImportFile>;
}

/** A file's name with its whole content. */
export interface ImportFile {
  name: string;
  bytes: Uint8Array;
}

export type ImportStatus = "imported" | "duplicate" | "error";

/** One row per file or mbox message; `error` only with status "error". */
export interface ImportResult {
  filename: string;
  status: ImportStatus;
  error?: string;
}

/** A file that can be read as a stream of byte chunks (a chosen `File` is one). */
export interface StreamableFile {
  name: string;
  stream(): ReadableStream<Uint8Array>;
}

/** One message cut out of an mbox archive. */
export type MboxMessage = ImportFile;

/**
 * Turns one file of a batch into a parsed message; `canImport` says whether it can try.
 * `release` frees what an importer keeps ready between files, once an import run is over.
 */
export interface EmlImporter {
  canImport(file: { name: string }): boolean;
  parse(file: ImportFile): Promise<ParsedEmail>;
  release?(): void;
}
