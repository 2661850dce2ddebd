// Wraps a database and keeps every command sent through it, so tests can prove what a
// service did or did not send.

import type { ChangeCounts, Database, QueryRows, Statement } from "../database/types";

export interface RecordedCall {
  command: "db_query" | "db_transaction";
  statements: Statement[];
}

export class RecordingDatabase implements Database {
  readonly calls: RecordedCall[] = [];

  constructor(private readonly inner: Database) {}

  query(statement: Statement): Promise<QueryRows> {
    this.calls.push({ command: "db_query", statements: [statement] });
    return this.inner.query(statement);
  }

  transaction(statements: Statement[]): Promise<ChangeCounts> {
    this.calls.push({ command: "db_transaction", statements });
    return this.inner.transaction(statements);
  }

  /** The transactions sent so far. */
  transactions(): Statement[][] {
    return this.calls
      .filter((call) => call.command === "db_transaction")
      .map((call) => call.statements);
  }
}
