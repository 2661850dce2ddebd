// Imports a batch of .eml files into a thread, one after the other, one result per file.

import type { ImportItem, ImportResult } from "../import/importTypes";
import type { EmailRepository } from "../repositories/emailRepository";

export class EmailImportService {
  constructor(readonly emails: EmailRepository) {}

  async importBatch(
    _estateId: string,
    _items: ImportItem[],
    _onProgress?: (results: ImportResult[]) => void,
  ): Promise<ImportResult[]> {
    throw new Error("The e-mail import is not built yet.");
  }
}
