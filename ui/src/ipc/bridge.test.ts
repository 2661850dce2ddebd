import { BRIDGE_MISSING_TEXT, invoke, listen, type NativeBridge, type NativeEvent } from "./bridge";

describe("the native bridge", () => {
  afterEach(() => {
    delete globalThis.__QUILLMARSH__;
  });

  test("outside the window shell every call rejects with the missing-bridge text", async () => {
    await expect(invoke("db_query", {})).rejects.toBe(BRIDGE_MISSING_TEXT);
    await expect(listen("archive-progress", () => {})).rejects.toBe(BRIDGE_MISSING_TEXT);
  });

  test("passes the command's name and arguments, its answer and its rejection unchanged", async () => {
    const sent: [string, unknown][] = [];
    const native: NativeBridge = {
      invoke: (name, args) => {
        sent.push([name, args]);
        return name === "fails"
          ? Promise.reject("Database worker failed. Restart the app.")
          : Promise.resolve([1, 2]);
      },
      listen: () => Promise.resolve(() => {}),
    };
    globalThis.__QUILLMARSH__ = native;

    await expect(invoke("db_transaction", { statements: [] })).resolves.toEqual([1, 2]);
    await expect(invoke("fails", { a: 1 })).rejects.toBe("Database worker failed. Restart the app.");
    await expect(invoke("cancel_archive")).resolves.toEqual([1, 2]);
    expect(sent).toEqual([
      ["db_transaction", { statements: [] }],
      ["fails", { a: 1 }],
      ["cancel_archive", {}],
    ]);
  });

  test("finds a bridge injected after the module was loaded and hands handlers the payload", async () => {
    await expect(invoke("cancel_archive")).rejects.toBe(BRIDGE_MISSING_TEXT);
    const handlers = new Map<string, (event: NativeEvent) => void>();
    globalThis.__QUILLMARSH__ = {
      invoke: () => Promise.resolve(null),
      listen: <T,>(event: string, handler: (event: NativeEvent<T>) => void) => {
        handlers.set(event, handler as (event: NativeEvent) => void);
        return Promise.resolve(() => handlers.delete(event));
      },
    };
    await expect(invoke("cancel_archive")).resolves.toBeNull();

    const received: unknown[] = [];
    const stop = await listen("archive-progress", (payload) => received.push(payload));
    handlers.get("archive-progress")!({ event: "archive-progress", payload: { imported: 3 } });
    stop();
    expect(received).toEqual([{ imported: 3 }]);
    expect(handlers.size).toBe(0);
  });
});
