// An import service for tests that stands in for the .eml parser: each item is read and
// stored as one sample message named after the item, with an import hash made from that
// name, so the same name imported twice into a thread is a duplicate.

import type { ImportItem, ImportResult } from "../import/importTypes";
import { newId } from "../lib/ids";
import { nowIso } from "../lib/time";
import type { Services } from "../services/createServices";
import { sampleEmail } from "./sampleEmail";

export type ImportBatch = Services["imports"]["importBatch"];

/** Replaces the services' `importBatch` with the storing stand-in and returns its mock. */
export function installStoringImports(services: Services) {
  const importBatch = vi.fn<ImportBatch>(async (estateId, items, onProgress) => {
    const rows: ImportResult[] = [];
    for (const item of items as ImportItem[]) {
      const { name } = await item.read();
      const status = await services.emails.insert({
        id: newId(),
        estateId,
        email: sampleEmail({ subject: name, originalFilename: name }),
        importHash: `hash of ${name}`,
        importedAt: nowIso(),
        attachmentHashes: ["0".repeat(64)],
      });
      rows.push({ filename: name, status });
      onProgress?.([...rows]);
    }
    return rows;
  });
  services.imports.importBatch = importBatch;
  return importBatch;
}
