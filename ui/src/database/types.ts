// The shapes that cross the boundary with the native statement runner.

/** A positional parameter: the native side refuses every other JSON type. */
export type SqlParam = string | number | null;

/** A value of a result row: BLOB columns make the native side fail the query. */
export type SqlCell = string | number | null;

export interface Statement {
  sql: string;
  params: SqlParam[];
}

/** One object per result row, keyed by column name or SQL alias. */
export type QueryRows = Record<string, SqlCell>[];

/** Changed-row counts, one per statement, in statement order. */
export type ChangeCounts = number[];

/**
 * What repositories and services need of the database. In the page this is the one
 * IpcDatabase; the tests give the same interface over the real native statement runner.
 */
export interface Database {
  /** Runs one read-only statement. */
  query(statement: Statement): Promise<QueryRows>;
  /** Runs the statements in one transaction: all of them are stored or none. */
  transaction(statements: Statement[]): Promise<ChangeCounts>;
}
