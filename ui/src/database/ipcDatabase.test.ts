import { BRIDGE_MISSING_TEXT } from "../ipc/bridge";
import { DATABASE_FAILED, useNativeDatabase } from "../testing/nativeDatabase";
import { IpcDatabase } from "./ipcDatabase";

describe("IpcDatabase", () => {
  const native = useNativeDatabase();

  // The window shell's bridge, forwarding each command to the native statement runner.
  beforeEach(() => {
    globalThis.__QUILLMARSH__ = {
      invoke: (name, args) => native().send(name, args),
      listen: () => Promise.resolve(() => {}),
    };
  });
  afterEach(() => {
    delete globalThis.__QUILLMARSH__;
  });

  test("answers a query's rows as the native side wrote them", async () => {
    const db = new IpcDatabase();
    await expect(
      db.query({ sql: "SELECT 1 AS a, 2.5 AS b, NULL AS c, ? AS d", params: ["x"] }),
    ).resolves.toEqual([{ a: 1, b: 2.5, c: null, d: "x" }]);
  });

  test("answers one changed-row count per statement of a transaction", async () => {
    const db = new IpcDatabase();
    const insert = "INSERT INTO estates (id,name,created_at,updated_at) VALUES (?,?,?,?)";
    await expect(
      db.transaction([
        { sql: insert, params: ["a", "A", "t", "t"] },
        { sql: insert, params: ["b", "B", "t", "t"] },
        { sql: "DELETE FROM estates", params: [] },
      ]),
    ).resolves.toEqual([1, 1, 2]);
  });

  test("rejects with exactly the native text when the native side refuses", async () => {
    const db = new IpcDatabase();
    await expect(db.query({ sql: "DELETE FROM estates", params: [] })).rejects.toBe(DATABASE_FAILED);
    await expect(db.transaction([{ sql: "SELECT 1", params: [] }])).rejects.toBe(DATABASE_FAILED);
  });

  test("rejects every call outside the window shell", async () => {
    delete globalThis.__QUILLMARSH__;
    const db = new IpcDatabase();
    await expect(db.query({ sql: "SELECT 1", params: [] })).rejects.toBe(BRIDGE_MISSING_TEXT);
    await expect(db.transaction([])).rejects.toBe(BRIDGE_MISSING_TEXT);
  });
});
