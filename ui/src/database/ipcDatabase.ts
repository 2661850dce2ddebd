// The only sender of db_query and db_transaction. Answers and rejections pass through as
// the native side gave them: the services and the views decide what to show.

import { invoke } from "../ipc/bridge";
import type { ChangeCounts, Database, QueryRows, Statement } from "./types";

export class IpcDatabase implements Database {
  query(statement: Statement): Promise<QueryRows> {
    return invoke("db_query", { statement }) as Promise<QueryRows>;
  }

  transaction(statements: Statement[]): Promise<ChangeCounts> {
    return invoke("db_transaction", { statements }) as Promise<ChangeCounts>;
  }
}
