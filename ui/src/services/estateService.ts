// The thread rules: a name is trimmed and never empty, no two threads share a name when
// trimmed and lower-cased, and a thread is deleted only with explicit confirmation.

import { newId } from "../lib/ids";
import { unicodeLowerCase } from "../lib/lowerCase";
import { nowIso } from "../lib/time";
import { trimWhiteSpace } from "../lib/whiteSpace";
import { ESTATE_NAME_TAKEN } from "../repositories/estateMessages";
import type { EstateRepository } from "../repositories/estateRepository";
import type { EstateRecord } from "../repositories/estateTypes";

export const ESTATE_NAME_EMPTY = "Enter a thread name.";
export const ESTATE_MISSING = "Thread no longer exists. Refresh the thread list.";
export const ESTATE_DELETE_UNCONFIRMED = "Explicit confirmation is required to delete a thread.";

/** Returns the name without white space at its ends; refuses a name that is only that. */
export function validateEstateName(name: string): string {
  const trimmed = trimWhiteSpace(name);
  if (trimmed === "") throw new Error(ESTATE_NAME_EMPTY);
  return trimmed;
}

function nameKey(name: string): string {
  return unicodeLowerCase(trimWhiteSpace(name));
}

export class EstateService {
  constructor(readonly repository: EstateRepository) {}

  list(): Promise<EstateRecord[]> {
    return this.repository.list();
  }

  async open(id: string): Promise<EstateRecord> {
    const estate = await this.repository.get(id);
    if (!estate) throw new Error(ESTATE_MISSING);
    return estate;
  }

  async create(name: string): Promise<EstateRecord> {
    const now = nowIso();
    const id = newId();
    const uniqueName = await this.uniqueName(name);
    const estate: EstateRecord = { id, name: uniqueName, createdAt: now, updatedAt: now };
    await this.repository.create(estate);
    return estate;
  }

  /** Renaming to the thread's own name in another letter case is allowed. */
  async rename(id: string, name: string): Promise<void> {
    const uniqueName = await this.uniqueName(name, id);
    await this.repository.rename(id, uniqueName, nowIso());
  }

  async delete(id: string, confirmed?: boolean): Promise<void> {
    if (confirmed !== true) throw new Error(ESTATE_DELETE_UNCONFIRMED);
    await this.repository.delete(id);
  }

  /**
   * Validates the name and checks it against the whole list, with the full Unicode case
   * mapping the SQL guard lacks. `exceptId` is the thread whose name is changing.
   */
  async uniqueName(name: string, exceptId?: string): Promise<string> {
    const trimmed = validateEstateName(name);
    const key = unicodeLowerCase(trimmed);
    const estates = await this.repository.list();
    if (estates.some((estate) => estate.id !== exceptId && nameKey(estate.name) === key)) {
      throw new Error(ESTATE_NAME_TAKEN);
    }
    return trimmed;
  }
}
