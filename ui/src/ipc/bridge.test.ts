import { installFakeBridge } from "../testing/fakeBridge";
import {
  BRIDGE_MISSING_TEXT,
  insideDesktopShell,
  invoke,
  listen,
  listenFileDrags,
  type NativeBridge,
  type NativeEvent,
} from "./bridge";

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

  test("file drags reach their three handlers, with the dropped paths, until one call ends all three", async () => {
    expect(insideDesktopShell()).toBe(false);
    await expect(listenFileDrags({ enter() {}, leave() {}, drop() {} })).rejects.toBe(BRIDGE_MISSING_TEXT);

    const fake = installFakeBridge();
    expect(insideDesktopShell()).toBe(true);
    const seen: unknown[] = [];
    const stop = await listenFileDrags({
      enter: () => seen.push("enter"),
      leave: () => seen.push("leave"),
      drop: (paths) => seen.push(paths),
    });
    fake.emit("drag-enter", { paths: [] });
    fake.emit("drag-leave", {});
    fake.emit("drag-drop", { paths: ["/home/ann/a.pst", "/home/ann/b.eml"] });
    // Anything but a list of texts is a drop of nothing.
    for (const payload of [{}, null, { paths: "/a.pst" }, { paths: ["/a.pst", 7] }]) {
      fake.emit("drag-drop", payload);
    }
    expect(seen).toEqual(["enter", "leave", ["/home/ann/a.pst", "/home/ann/b.eml"], [], [], [], []]);

    stop();
    for (const event of ["drag-enter", "drag-leave", "drag-drop"]) expect(fake.listening(event)).toBe(0);
  });

  test("a file drag subscription that fails ends the others and rejects with its text", async () => {
    const fake = installFakeBridge().refuseListen("drag-drop", "Event subscription failed");
    await expect(listenFileDrags({ enter() {}, leave() {}, drop() {} })).rejects.toBe(
      "Event subscription failed",
    );
    expect(fake.log).toEqual([
      "listen drag-enter",
      "listen drag-leave",
      "unlisten drag-enter",
      "unlisten drag-leave",
    ]);
  });
});
