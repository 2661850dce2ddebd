// Test access to the real native statement runner: each database is a `db_host` process
// over a fresh SQLite file in its own temp folder, speaking one JSON request and one JSON
// reply per line. It offers the same `query`/`transaction` as IpcDatabase, so repositories
// and services are tested against the SQL engine, schema and error texts the app uses; the
// host's archive import, with its progress events, runs the native walk without a window.

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import type { ChangeCounts, Database, QueryRows, Statement } from "../database/types";
import type { NativeEvent } from "../ipc/bridge";

// __dirname rather than import.meta.url: under the DOM test environment the latter is an
// http URL of the dev server, not a file path.
const REPO_ROOT = resolve(__dirname, "../../..");

/** The host binary: $QUILLMARSH_DB_HOST, else the one in the repository's build tree. */
export function dbHostPath(): string {
  const configured = process.env.QUILLMARSH_DB_HOST;
  const path =
    configured && configured !== ""
      ? configured
      : join(REPO_ROOT, "build/tests/support/db_host/db_host");
  if (!existsSync(path)) {
    throw new Error(
      `The native database test host was not found at ${path}. Build it first ` +
        "(cmake --build build --target db_host) or point QUILLMARSH_DB_HOST at it.",
    );
  }
  return path;
}

/** The native side's answer to every failed statement, whatever the cause. */
export const DATABASE_FAILED =
  "Local database operation failed. Check available disk space and restart the app; your source data has not been overwritten.";

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export class NativeDatabase implements Database {
  private readonly pending = new Map<number, Pending>();
  private readonly eventHandlers = new Set<(event: NativeEvent) => void>();
  private nextId = 1;
  private exited: string | undefined;
  private readonly exit: Promise<void>;

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    private readonly folder: string,
    readonly path: string,
  ) {
    let stderr = "";
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk: string) => (stderr += chunk));
    createInterface({ input: child.stdout }).on("line", (line) => this.receive(line));
    this.exit = new Promise((done) => {
      child.on("close", (code, signal) => {
        this.exited ??= `db_host ended (code ${code}, signal ${signal}) ${stderr}`.trim();
        for (const { reject } of this.pending.values()) reject(new Error(this.exited));
        this.pending.clear();
        done();
      });
    });
    child.on("error", (error) => {
      this.exited ??= `db_host could not run: ${error.message}`;
    });
  }

  /** Starts a host over a new database file and waits until it answers. */
  static async open(): Promise<NativeDatabase> {
    const binary = dbHostPath();
    const folder = mkdtempSync(join(tmpdir(), "quillmarsh-ui-db-"));
    const path = join(folder, "orlenby.sqlite3");
    const child = spawn(binary, [path], { stdio: ["pipe", "pipe", "pipe"] });
    const db = new NativeDatabase(child, folder, path);
    try {
      await db.query({ sql: "SELECT 1 AS ready", params: [] });
    } catch (failure) {
      await db.close();
      throw failure;
    }
    return db;
  }

  query(statement: Statement): Promise<QueryRows> {
    return this.send("db_query", { statement }) as Promise<QueryRows>;
  }

  transaction(statements: Statement[]): Promise<ChangeCounts> {
    return this.send("db_transaction", { statements }) as Promise<ChangeCounts>;
  }

  /** Sends one command as the window shell would; rejects with the host's text. */
  send(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (this.exited !== undefined) return Promise.reject(new Error(this.exited));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(`${JSON.stringify({ id, command, args })}\n`);
    });
  }

  /** Receives every event the host writes, in order; answers the function that stops it. */
  onEvent(handler: (event: NativeEvent) => void): () => void {
    this.eventHandlers.add(handler);
    return () => this.eventHandlers.delete(handler);
  }

  /** Ends the host and removes its database folder. */
  async close(): Promise<void> {
    if (this.exited === undefined) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
      await this.exit;
      clearTimeout(timer);
    }
    rmSync(this.folder, { recursive: true, force: true });
  }

  private receive(line: string): void {
    let reply: {
      id?: number;
      ok?: unknown;
      error?: string;
      fatal?: string;
      event?: string;
      payload?: unknown;
    };
    try {
      reply = JSON.parse(line);
    } catch {
      this.exited ??= `db_host wrote a line that is not JSON: ${line}`;
      return;
    }
    if (reply.fatal !== undefined) {
      this.exited = `db_host refused to start: ${reply.fatal}`;
      return;
    }
    if (reply.event !== undefined) {
      const event = { event: reply.event, payload: reply.payload };
      for (const handler of [...this.eventHandlers]) handler(event);
      return;
    }
    const waiting = reply.id === undefined ? undefined : this.pending.get(reply.id);
    if (!waiting) return;
    this.pending.delete(reply.id!);
    // The bridge rejects with the command's own text, so the host's error is passed on as a
    // plain string, exactly as the services will see it in the app.
    if (reply.error !== undefined) waiting.reject(reply.error);
    else waiting.resolve(reply.ok);
  }
}

/**
 * Gives each test of the calling suite its own fresh database and ends it afterwards.
 * Use the returned function inside tests.
 */
export function useNativeDatabase(): () => NativeDatabase {
  let db: NativeDatabase | undefined;
  beforeEach(async () => {
    db = await NativeDatabase.open();
  });
  afterEach(async () => {
    await db?.close();
    db = undefined;
  });
  return () => {
    if (!db) throw new Error("The native database is open only inside a test.");
    return db;
  };
}
