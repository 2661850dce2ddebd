// The web UI's side of the native PST import: the running summary it reports, the two
// commands that start and stop it, and the progress event that carries the summary while
// it runs. The native side reads the archive and stores its messages; nothing here does.

import { invoke, listen } from "../ipc/bridge";

/** The import's running record; every progress event carries it and the import answers it. */
export interface ArchiveImportSummary {
  /** Messages newly stored. */
  imported: number;
  /** E-mail messages already stored for the thread; nothing was written for them. */
  duplicates: number;
  /** Folders that could not be opened and rows whose import failed. */
  failed: number;
  /** Rows that are not e-mail. */
  skipped: number;
  /** Path of the folder being read; empty before the first folder is opened. */
  folder: string;
  /** The import was stopped. */
  cancelled: boolean;
  /** Error texts in the order they occurred; the native side keeps at most this many. */
  errors: string[];
}

/** The most error texts an import reports; later failures are only counted. */
export const ARCHIVE_ERROR_LIMIT = 20;

/**
 * Imports one archive into the thread `caseId`. Without a path the native side asks with
 * its open-file dialog; null then means the user dismissed it. Rejects with the command's
 * text unchanged.
 */
export async function importArchive(
  caseId: string,
  path: string | null,
): Promise<ArchiveImportSummary | null> {
  return (await invoke("import_archive", { caseId, path })) as ArchiveImportSummary | null;
}

/** Asks the running import to stop before its next folder or message. */
export async function cancelArchive(): Promise<void> {
  await invoke("cancel_archive");
}

/** Subscribes to the running import's summaries; resolves with the function that ends it. */
export function listenArchiveProgress(
  handler: (summary: ArchiveImportSummary) => void,
): Promise<() => void> {
  return listen<ArchiveImportSummary>("archive-progress", handler);
}
