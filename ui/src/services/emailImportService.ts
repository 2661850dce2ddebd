// Imports a batch of .eml files into a thread, one after the other, one result per file.
// A file that fails becomes its own error row; the batch always goes on with the next one.

import { computeImportHash } from "../import/importHash";
import type { EmlImporter, ImportItem, ImportResult } from "../import/importTypes";
import { newId } from "../lib/ids";
import { nowIso } from "../lib/time";
import type { EmailRepository } from "../repositories/emailRepository";

export const ONLY_EML_FILES = "Only .eml files are supported.";
export const SAVE_FAILED = "Unable to save this file. Check local storage and retry.";

// The native side refuses a command with a bare text, not an Error; such a refusal (and
// anything else without a message) is shown as a storage failure.
function failureText(failure: unknown): string {
  return failure instanceof Error && failure.message ? failure.message : SAVE_FAILED;
}

export class EmailImportService {
  constructor(
    readonly importer: EmlImporter,
    readonly emails: EmailRepository,
  ) {}

  /** One result per item, in item order; `onProgress` gets a copy after each item. */
  async importBatch(
    estateId: string,
    items: ImportItem[],
    onProgress?: (results: ImportResult[]) => void,
  ): Promise<ImportResult[]> {
    const results: ImportResult[] = [];
    for (const item of items) {
      results.push(await this.importOne(estateId, item));
      onProgress?.(results.slice());
    }
    return results;
  }

  /**
   * Frees what the importer keeps ready for the next file (its spare parser workers). The
   * messages of an mbox archive come as batches of one, so this is left to whoever runs the
   * whole import, once it is over.
   */
  release(): void {
    this.importer.release?.();
  }

  private async importOne(estateId: string, item: ImportItem): Promise<ImportResult> {
    try {
      const file = await item.read();
      if (!this.importer.canImport(file)) throw new Error(ONLY_EML_FILES);
      const email = await this.importer.parse(file);
      const { importHash, attachmentHashes } = await computeImportHash(email);
      const status = await this.emails.insert({
        id: newId(),
        estateId,
        email,
        importHash,
        importedAt: nowIso(),
        attachmentHashes,
      });
      return { filename: item.name, status };
    } catch (failure) {
      return { filename: item.name, status: "error", error: failureText(failure) };
    }
  }
}
