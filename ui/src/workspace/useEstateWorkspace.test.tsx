// @vitest-environment jsdom
import { Blob as NodeBlob } from "node:buffer";
import { act, renderHook, waitFor } from "@testing-library/react";
import { EmlWorkerImporter } from "../import/emlWorkerImporter";
import type { StreamableFile } from "../import/importTypes";
import type { EstateRecord } from "../repositories/estateTypes";
import { createServices, type Services } from "../services/createServices";
import { EmailImportService } from "../services/emailImportService";
import { ESTATE_DELETE_UNCONFIRMED, ESTATE_MISSING } from "../services/estateService";
import { trackedInProcessEmlWorkers } from "../testing/inProcessEmlWorker";
import { useNativeDatabase, type NativeDatabase } from "../testing/nativeDatabase";
import { installStoringImports, type ImportBatch } from "../testing/storingImports";
import {
  NO_THREAD_OPEN,
  STARTUP_FAILED,
  useEstateWorkspace,
  type ChosenFile,
} from "./useEstateWorkspace";

const LIMIT_TEXT = "A message exceeds the 100 MB import limit. Earlier messages were kept.";

/** How many messages the fake splitter cuts out of each archive, and where it fails. */
interface ArchivePlan {
  messages: number;
  failAt?: number;
  failure?: unknown;
}

/** A chosen file that counts how often its content was read. */
function chosen(name: string): ChosenFile & { reads: number } {
  const file = {
    name,
    reads: 0,
    stream(): ReadableStream<Uint8Array> {
      throw new Error("Only the splitter streams a file.");
    },
    async arrayBuffer(): Promise<ArrayBuffer> {
      file.reads += 1;
      return new TextEncoder().encode(`content of ${name}`).buffer as ArrayBuffer;
    },
  };
  return file;
}

/**
 * Services over a real database, with the storing stand-in for the import service and a
 * splitter driven by `plans`. `log` records the order in
 * which messages were split off and batches were handed to the import service.
 */
function fixture(db: NativeDatabase, plans: Record<string, ArchivePlan> = {}) {
  const services = createServices(db);
  const log: string[] = [];
  const batches: string[][] = [];

  async function* splitMbox(file: StreamableFile) {
    const plan = plans[file.name];
    for (let n = 1; n <= plan.messages; n++) {
      if (plan.failAt === n) throw plan.failure ?? new Error(LIMIT_TEXT);
      const name = `${file.name} / message ${n}.eml`;
      log.push(`split ${name}`);
      yield { name, bytes: new TextEncoder().encode(name) };
    }
  }

  const stored = installStoringImports(services);
  const importBatch = vi.fn<ImportBatch>(async (estateId, items, onProgress) => {
    const names = items.map((item) => item.name);
    batches.push(names);
    log.push(`import ${names.join(", ")}`);
    return stored(estateId, items, onProgress);
  });
  services.imports.importBatch = importBatch;
  return { services, log, batches, importBatch, splitMbox };
}

type Splitter = (file: StreamableFile) => AsyncIterable<{ name: string; bytes: Uint8Array }>;

function renderWorkspace(services: Services, splitMbox?: Splitter) {
  return renderHook(({ current }) => useEstateWorkspace(current, { splitMbox }), {
    initialProps: { current: services },
  });
}

type Rendered = ReturnType<typeof renderWorkspace>;

/** The rows of the workspace's results, in order. */
function rows(hook: Rendered) {
  return hook.result.current.results.toArray();
}

/** The workspace's values with the results as a plain list of rows. */
function state(hook: Rendered) {
  return { ...hook.result.current, results: rows(hook) };
}

/** Runs an operation to its end and lets React publish what it set. */
async function perform(operation: () => Promise<void>): Promise<void> {
  await act(operation);
}

async function openNew(hook: Rendered, name: string): Promise<EstateRecord> {
  await perform(() => hook.result.current.create(name));
  return hook.result.current.estate!;
}

describe("useEstateWorkspace", () => {
  const native = useNativeDatabase();

  // Answers arrive from the database process at their own time, and some tests watch an
  // operation while it runs; those updates render as they would in the page, and act()
  // scopes only the operations run to their end.
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  });

  test("starts with the stored thread list and nothing open", async () => {
    const services = createServices(native());
    await services.estates.create("Older");
    await new Promise((settle) => setTimeout(settle, 5));
    await services.estates.create("Newer");
    const hook = renderWorkspace(services);
    await waitFor(() =>
      expect(hook.result.current.estates.map((estate) => estate.name)).toEqual(["Newer", "Older"]),
    );
    expect(state(hook)).toMatchObject({
      estate: null,
      emails: [],
      source: null,
      results: [],
      error: "",
      busy: false,
    });
  });

  test("a failed start-up load shows the fixed text until the next operation clears it", async () => {
    const { services } = fixture(native());
    vi.spyOn(services.estates, "list").mockRejectedValueOnce("no bridge");
    const hook = renderWorkspace(services);
    await waitFor(() => expect(hook.result.current.error).toBe(STARTUP_FAILED));
    expect(STARTUP_FAILED.startsWith("Cannot open the local database. ")).toBe(true);
    expect(hook.result.current.estates).toEqual([]);

    // Hold the create so that its start can be seen.
    const create = services.estates.create.bind(services.estates);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    vi.spyOn(services.estates, "create").mockImplementation(async (name) => {
      await gate;
      return create(name);
    });
    const pending = hook.result.current.create("Estate of Ann");
    await waitFor(() => expect(hook.result.current).toMatchObject({ busy: true, error: "" }));
    release();
    await perform(() => pending);
    expect(hook.result.current).toMatchObject({ error: "", busy: false });
    expect(hook.result.current.estate?.name).toBe("Estate of Ann");
    expect(hook.result.current.estates.map((estate) => estate.name)).toEqual(["Estate of Ann"]);
  });

  test("reloads the thread list when given another services object", async () => {
    const first = createServices(native());
    const hook = renderWorkspace(first);
    await waitFor(() => expect(hook.result.current.estates).toEqual([]));
    const second = createServices(native());
    await second.estates.create("Only in the second");
    hook.rerender({ current: second });
    await waitFor(() =>
      expect(hook.result.current.estates.map((estate) => estate.name)).toEqual(["Only in the second"]),
    );
  });

  test("imports archives first, each message right after it is split off, then the rest in one batch", async () => {
    const { services, log, batches, splitMbox } = fixture(native(), {
      "b.MBOX": { messages: 2 },
      "c.mbox": { messages: 1 },
    });
    const hook = renderWorkspace(services, splitMbox);
    await openNew(hook, "Case");
    const files = [chosen("b.MBOX"), chosen("a.eml"), chosen("c.mbox"), chosen("notes.txt")];

    await perform(() => hook.result.current.importFiles(files));

    expect(log).toEqual([
      "split b.MBOX / message 1.eml",
      "import b.MBOX / message 1.eml",
      "split b.MBOX / message 2.eml",
      "import b.MBOX / message 2.eml",
      "split c.mbox / message 1.eml",
      "import c.mbox / message 1.eml",
      "import a.eml, notes.txt",
    ]);
    expect(batches.slice(0, 3).every((batch) => batch.length === 1)).toBe(true);
    expect(rows(hook).map((row) => row.filename)).toEqual([
      "b.MBOX / message 1.eml",
      "b.MBOX / message 2.eml",
      "c.mbox / message 1.eml",
      "a.eml",
      "notes.txt",
    ]);
    // Archives are streamed by the splitter; only the other files are read whole.
    expect(files.map((file) => file.reads)).toEqual([0, 1, 0, 1]);
    expect(hook.result.current.emails).toHaveLength(5);
    expect(hook.result.current).toMatchObject({ error: "", busy: false });
  });

  test("a chosen File archive is split from its slices, never through its own stream", async () => {
    const { services } = fixture(native());
    const hook = renderWorkspace(services);
    await openNew(hook, "Case");
    const split: string[] = [];
    const store = services.imports.importBatch;
    services.imports.importBatch = async (estateId, items, onProgress) => {
      for (const item of items) split.push(new TextDecoder().decode((await item.read()).bytes));
      return store(estateId, items, onProgress);
    };
    // A File's own stream reads the whole archive ahead of the splitter; this one has the
    // slices of a File and a stream that must not be used.
    const text = "From a\nSubject: one\n\nbody\nFrom b\nSubject: two\n\nend";
    const bytes = new TextEncoder().encode(text);
    const archive: ChosenFile = {
      ...chosen("a.mbox"),
      size: bytes.length,
      slice: (start, end) => new NodeBlob([bytes.slice(start, end)]),
      stream: () => {
        throw new Error("The archive was streamed whole.");
      },
    };

    await perform(() => hook.result.current.importFiles([archive]));

    expect(rows(hook)).toEqual([
      { filename: "a.mbox / message 1.eml", status: "imported" },
      { filename: "a.mbox / message 2.eml", status: "imported" },
    ]);
    expect(split).toEqual(["Subject: one\n\nbody\n", "Subject: two\n\nend"]);
  });

  test("publishes each row as it arrives and reads a file only when the batch reaches it", async () => {
    const { services, importBatch, splitMbox } = fixture(native(), { "m.mbox": { messages: 2 } });
    const hook = renderWorkspace(services, splitMbox);
    await openNew(hook, "Case");
    const stored = importBatch.getMockImplementation()!;
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const later = chosen("b.eml");
    importBatch.mockImplementation(async (estateId, items, onProgress) => {
      if (items.length < 2) return stored(estateId, items, onProgress);
      // Store the first file, then hold the batch before it reaches the second.
      const rows = await stored(estateId, items.slice(0, 1), onProgress);
      await gate;
      const rest = await stored(estateId, items.slice(1), (more) => onProgress?.([...rows, ...more]));
      return [...rows, ...rest];
    });

    const running = hook.result.current.importFiles([chosen("m.mbox"), chosen("a.eml"), later]);
    await waitFor(() =>
      expect(rows(hook).map((row) => row.filename)).toEqual([
        "m.mbox / message 1.eml",
        "m.mbox / message 2.eml",
        "a.eml",
      ]),
    );
    expect(hook.result.current.busy).toBe(true);
    expect(later.reads).toBe(0);
    release();
    await perform(() => running);
    expect(rows(hook).map((row) => row.filename)).toEqual([
      "m.mbox / message 1.eml",
      "m.mbox / message 2.eml",
      "a.eml",
      "b.eml",
    ]);
    expect(later.reads).toBe(1);
  });

  test("an archive that fails at its third message keeps two rows and adds one error row", async () => {
    const { services, log, splitMbox } = fixture(native(), {
      "x.mbox": { messages: 5, failAt: 3 },
      "bare.mbox": { messages: 1, failAt: 1, failure: "a bare text" },
      "y.mbox": { messages: 1 },
    });
    const hook = renderWorkspace(services, splitMbox);
    await openNew(hook, "Case");

    await perform(() =>
      hook.result.current.importFiles(
        ["x.mbox", "bare.mbox", "a.eml", "y.mbox"].map((name) => chosen(name)),
      ),
    );

    expect(rows(hook)).toEqual([
      { filename: "x.mbox / message 1.eml", status: "imported" },
      { filename: "x.mbox / message 2.eml", status: "imported" },
      { filename: "x.mbox", status: "error", error: LIMIT_TEXT },
      { filename: "bare.mbox", status: "error", error: "a bare text" },
      { filename: "y.mbox / message 1.eml", status: "imported" },
      { filename: "a.eml", status: "imported" },
    ]);
    expect(log.at(-1)).toBe("import a.eml");
    expect(hook.result.current.emails).toHaveLength(4);
    expect(hook.result.current.error).toBe("");
  });

  test("an import of archives only still makes the empty batch call and reloads the e-mails", async () => {
    const { services, batches, splitMbox } = fixture(native(), { "only.mbox": { messages: 1 } });
    const hook = renderWorkspace(services, splitMbox);
    await openNew(hook, "Case");
    const list = vi.spyOn(services.emails, "list");

    await perform(() => hook.result.current.importFiles([chosen("only.mbox")]));

    expect(batches).toEqual([["only.mbox / message 1.eml"], []]);
    expect(list).toHaveBeenCalledTimes(1);
    expect(hook.result.current.emails).toHaveLength(1);
  });

  test.each([
    ["ends", false],
    ["fails", true],
  ])("no parser worker is left running when the import %s", async (_, failing) => {
    const services = createServices(native());
    const workers = trackedInProcessEmlWorkers();
    services.imports = new EmailImportService(
      new EmlWorkerImporter(workers.start, 2),
      services.emails,
    );
    async function* splitMbox(file: StreamableFile) {
      for (let n = 1; n <= 3; n++) {
        const text = `From: a@example.com\r\nSubject: ${file.name} ${n}\r\n\r\nBody ${n}`;
        yield { name: `${file.name} / message ${n}.eml`, bytes: new TextEncoder().encode(text) };
      }
    }
    const hook = renderWorkspace(services, splitMbox);
    await openNew(hook, "Case");
    if (failing) vi.spyOn(services.emails, "list").mockRejectedValueOnce(new Error("gone"));

    await perform(() => hook.result.current.importFiles([chosen("m.mbox")]));

    expect(rows(hook).map((row) => row.status)).toEqual(Array(3).fill("imported"));
    expect(hook.result.current.error).toBe(failing ? "gone" : "");
    expect([workers.started, workers.running]).toEqual([5, 0]);
  });

  test("importing with no thread open fails with its text and leaves the results", async () => {
    const { services, importBatch, splitMbox } = fixture(native());
    const hook = renderWorkspace(services, splitMbox);
    await waitFor(() => expect(hook.result.current.estates).toEqual([]));

    await perform(() => hook.result.current.importFiles([chosen("a.eml")]));

    expect(state(hook)).toMatchObject({ error: NO_THREAD_OPEN, busy: false, results: [] });
    expect(importBatch).not.toHaveBeenCalled();
  });

  test("a new import replaces the results of the last one", async () => {
    const { services, splitMbox } = fixture(native());
    const hook = renderWorkspace(services, splitMbox);
    await openNew(hook, "Case");
    await perform(() => hook.result.current.importFiles([chosen("a.eml")]));
    await perform(() => hook.result.current.importFiles([chosen("a.eml")]));
    expect(rows(hook)).toEqual([{ filename: "a.eml", status: "duplicate" }]);
  });

  test("opening a thread that is gone shows the service's text and keeps everything on show", async () => {
    const { services, splitMbox } = fixture(native());
    const hook = renderWorkspace(services, splitMbox);
    const gone = await openNew(hook, "Gone");
    const kept = await openNew(hook, "Kept");
    await perform(() => hook.result.current.importFiles([chosen("a.eml")]));
    await perform(() => hook.result.current.view(hook.result.current.emails[0].id));
    await services.estates.delete(gone.id, true);
    const before = hook.result.current;

    await perform(() => hook.result.current.open(gone.id));

    expect(hook.result.current.error).toBe(ESTATE_MISSING);
    expect(hook.result.current.estate).toEqual(kept);
    expect(hook.result.current.emails).toBe(before.emails);
    expect(hook.result.current.source).toBe(before.source);
    expect(hook.result.current.results).toBe(before.results);
  });

  test("opening a thread replaces its e-mails and clears the source and the results", async () => {
    const { services, splitMbox } = fixture(native());
    const hook = renderWorkspace(services, splitMbox);
    const first = await openNew(hook, "First");
    await perform(() => hook.result.current.importFiles([chosen("a.eml")]));
    await perform(() => hook.result.current.view(hook.result.current.emails[0].id));
    await openNew(hook, "Second");
    await perform(() => hook.result.current.open(first.id));
    expect(state(hook)).toMatchObject({ estate: first, source: null, results: [] });
    expect(hook.result.current.emails.map((row) => row.subject)).toEqual(["a.eml"]);
  });

  test("removing another thread keeps the open one with its e-mails, source and results", async () => {
    const { services, splitMbox } = fixture(native());
    const hook = renderWorkspace(services, splitMbox);
    const other = await openNew(hook, "Other");
    const open = await openNew(hook, "Open");
    await perform(() => hook.result.current.importFiles([chosen("a.eml")]));
    await perform(() => hook.result.current.view(hook.result.current.emails[0].id));
    const before = hook.result.current;

    await perform(() => hook.result.current.remove(true, other.id));

    expect(hook.result.current.estates.map((estate) => estate.name)).toEqual(["Open"]);
    expect(hook.result.current.estate).toEqual(open);
    expect(hook.result.current.emails).toBe(before.emails);
    expect(hook.result.current.source).toBe(before.source);
    expect(hook.result.current.results).toBe(before.results);
  });

  test("removing the open thread clears the workspace; without confirmation nothing changes", async () => {
    const { services, splitMbox } = fixture(native());
    const hook = renderWorkspace(services, splitMbox);
    await openNew(hook, "Open");
    await perform(() => hook.result.current.importFiles([chosen("a.eml")]));

    await perform(() => hook.result.current.remove(false));
    expect(hook.result.current.error).toBe(ESTATE_DELETE_UNCONFIRMED);
    expect(hook.result.current.estate?.name).toBe("Open");
    expect(hook.result.current.emails).toHaveLength(1);

    await perform(() => hook.result.current.remove(true));
    expect(state(hook)).toMatchObject({
      estates: [],
      estate: null,
      emails: [],
      source: null,
      results: [],
      error: "",
    });
  });

  test("renaming re-reads the thread and the list and keeps the e-mails", async () => {
    const { services, splitMbox } = fixture(native());
    const hook = renderWorkspace(services, splitMbox);
    const open = await openNew(hook, "Old name");
    await perform(() => hook.result.current.importFiles([chosen("a.eml")]));

    await perform(() => hook.result.current.rename("  New name "));

    expect(hook.result.current.estate).toMatchObject({ id: open.id, name: "New name" });
    expect(hook.result.current.estates.map((estate) => estate.name)).toEqual(["New name"]);
    expect(hook.result.current.emails).toHaveLength(1);
    expect(hook.result.current.results).toHaveLength(1);
  });

  test("rename and view with no thread open send nothing but still clear the error line", async () => {
    const { services, splitMbox } = fixture(native());
    vi.spyOn(services.estates, "list").mockRejectedValueOnce("no bridge");
    const rename = vi.spyOn(services.estates, "rename");
    const get = vi.spyOn(services.emails, "get");
    const hook = renderWorkspace(services, splitMbox);
    await waitFor(() => expect(hook.result.current.error).toBe(STARTUP_FAILED));

    await perform(() => hook.result.current.rename("Name"));
    expect(hook.result.current.error).toBe("");
    await perform(() => hook.result.current.view("some id"));
    expect(rename).not.toHaveBeenCalled();
    expect(get).not.toHaveBeenCalled();
    expect(hook.result.current).toMatchObject({ estate: null, source: null, busy: false });
  });

  test("viewing an e-mail that was deleted meanwhile hides the source without an error", async () => {
    const { services, splitMbox } = fixture(native());
    const hook = renderWorkspace(services, splitMbox);
    const open = await openNew(hook, "Case");
    await perform(() => hook.result.current.importFiles([chosen("a.eml")]));
    const emailId = hook.result.current.emails[0].id;
    await perform(() => hook.result.current.view(emailId));
    expect(hook.result.current.source?.subject).toBe("a.eml");

    await native().transaction([{ sql: "DELETE FROM emails WHERE id = ?", params: [emailId] }]);
    await perform(() => hook.result.current.view(emailId));

    expect(hook.result.current).toMatchObject({ source: null, error: "" });
    expect(hook.result.current.estate).toEqual(open);
  });

  test("operations act on the thread that was open when they were obtained", async () => {
    const { services, splitMbox } = fixture(native());
    const hook = renderWorkspace(services, splitMbox);
    const first = await openNew(hook, "First");
    const obtained = hook.result.current;
    await openNew(hook, "Second");

    await perform(() => obtained.rename("First, renamed"));

    expect((await services.estates.open(first.id)).name).toBe("First, renamed");
    expect(hook.result.current.estates.map((estate) => estate.name).sort()).toEqual([
      "First, renamed",
      "Second",
    ]);
  });
});
