// Rows written and counted straight through the database in tests: a thread row to hang
// e-mails on, and how many rows a table holds.

import type { Database } from "../database/types";

export async function addEstate(db: Database, id: string): Promise<void> {
  await db.transaction([
    {
      sql: "INSERT INTO estates (id,name,created_at,updated_at) VALUES (?,?,?,?)",
      params: [id, `Thread ${id}`, "2025-01-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z"],
    },
  ]);
}

/** The table name is the test's own constant, never outside input. */
export async function count(db: Database, table: string): Promise<number> {
  const [row] = await db.query({ sql: `SELECT count(*) AS n FROM ${table}`, params: [] });
  return row.n as number;
}
