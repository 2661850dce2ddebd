// Every SQL text the web UI sends for `estates`. The guards in the INSERT and the UPDATE
// are the last defence against a name stored by another call after the service's check;
// they compare with SQLite's trim (spaces only) and lower (ASCII only).

import type { Database } from "../database/types";
import { ESTATE_NAME_TAKEN, ESTATE_RENAME_FAILED } from "./estateMessages";
import type { EstateRecord } from "./estateTypes";

export const ESTATE_COLUMNS = "id, name, created_at AS createdAt, updated_at AS updatedAt";

const LIST_SQL = `SELECT ${ESTATE_COLUMNS} FROM estates ORDER BY updated_at DESC, id`;
const GET_SQL = `SELECT ${ESTATE_COLUMNS} FROM estates WHERE id = ?`;
const CREATE_SQL =
  "INSERT INTO estates (id,name,created_at,updated_at) SELECT ?,?,?,? WHERE NOT EXISTS (SELECT 1 FROM estates WHERE lower(trim(name)) = lower(trim(?)))";
const RENAME_SQL =
  "UPDATE estates SET name = ?, updated_at = ? WHERE id = ? AND NOT EXISTS (SELECT 1 FROM estates WHERE id <> ? AND lower(trim(name)) = lower(trim(?)))";
const DELETE_SQL = "DELETE FROM estates WHERE id = ?";

export class EstateRepository {
  constructor(readonly db: Database) {}

  /** Most recently created or renamed first; ties by id. */
  async list(): Promise<EstateRecord[]> {
    const rows = await this.db.query({ sql: LIST_SQL, params: [] });
    return rows as unknown as EstateRecord[];
  }

  async get(id: string): Promise<EstateRecord | null> {
    const rows = await this.db.query({ sql: GET_SQL, params: [id] });
    return (rows[0] as unknown as EstateRecord | undefined) ?? null;
  }

  async create(estate: EstateRecord): Promise<void> {
    const { id, name, createdAt, updatedAt } = estate;
    const counts = await this.db.transaction([
      { sql: CREATE_SQL, params: [id, name, createdAt, updatedAt, name] },
    ]);
    if (counts[0] !== 1) throw new Error(ESTATE_NAME_TAKEN);
  }

  /** Fails with one text whether the thread is gone or the name is taken. */
  async rename(id: string, name: string, updatedAt: string): Promise<void> {
    const counts = await this.db.transaction([
      { sql: RENAME_SQL, params: [name, updatedAt, id, id, name] },
    ]);
    if (counts[0] !== 1) throw new Error(ESTATE_RENAME_FAILED);
  }

  /** The database removes the thread's e-mails, briefings and drafts with it. */
  async delete(id: string): Promise<void> {
    await this.db.transaction([{ sql: DELETE_SQL, params: [id] }]);
  }
}
