// @vitest-environment jsdom
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { Statement } from "../database/types";
import type { ArchiveImportSummary } from "../import/archiveImport";
import type { ImportResult } from "../import/importTypes";
import { createServices, type Services } from "../services/createServices";
import { ESTATE_NAME_EMPTY } from "../services/estateService";
import { deferred, installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { useNativeDatabase } from "../testing/nativeDatabase";
import { writeSampleArchive } from "../testing/sampleArchive";
import { installStoringImports, type ImportBatch } from "../testing/storingImports";
import { STARTUP_FAILED, type ChosenFile } from "../workspace/useEstateWorkspace";
import { AppShell } from "./AppShell";

// What the shell does with each memoised component, by name: "ResultRow drawn" counts its
// renders, "ResultRow compared" the times React compared its props to skip a render. Both
// are the work a new result row makes the shell do.
const renders = vi.hoisted(() => new Map<string, number>());
vi.mock("react", async (importOriginal) => {
  const react = await importOriginal<typeof import("react")>();
  const tally = (key: string) => renders.set(key, (renders.get(key) ?? 0) + 1);
  const shallowEqual = (a: Record<string, unknown>, b: Record<string, unknown>) =>
    Object.keys(a).length === Object.keys(b).length &&
    Object.keys(a).every((key) => Object.is(a[key], b[key]));
  type Props = Record<string, unknown>;
  const memo = (
    component: (props: Props) => React.ReactNode,
    compare?: (a: Props, b: Props) => boolean,
  ) => {
    // The bundler may add a digit to a name it has renamed.
    const name = component.name.replace(/\d+$/, "");
    const drawn = (props: Props) => {
      tally(`${name} drawn`);
      return component(props);
    };
    return react.memo(drawn, (a: Props, b: Props) => {
      tally(`${name} compared`);
      return (compare ?? shallowEqual)(a, b);
    });
  };
  return { ...react, memo, default: { ...react, memo } };
});

const SEARCH_LABEL = "Name, email address, subject or exact phrase";
const NO_THREAD_TEXT = "Create or open a thread, then import your email archive.";

function chosen(name: string): ChosenFile {
  return {
    name,
    stream: () => {
      throw new Error("Only the mbox splitter streams a file.");
    },
    arrayBuffer: async () => new TextEncoder().encode(name).buffer as ArrayBuffer,
  };
}

function threadButtons(): HTMLButtonElement[] {
  return [...document.querySelectorAll<HTMLButtonElement>(".estate-list li > button:first-child")];
}

function workspaceSection(): HTMLElement {
  return screen.getByRole("region", { name: "Thread workspace" });
}

/** The shell's own status line; the PST import panel and the research panel have their own. */
function statusLine(): string {
  const lines = within(workspaceSection()).getAllByRole("status");
  const shell = lines.filter((line) => !line.closest(".archive-drop, .research"));
  expect(shell).toHaveLength(1);
  return shell[0].textContent ?? "";
}

function archivePanel(): HTMLElement {
  return screen.getByRole("region", { name: "Outlook archive drop zone" });
}

function archiveStatus(): string | null {
  return within(archivePanel()).queryByRole("status")?.textContent ?? null;
}

function chooseArchive(): void {
  const name = "Choose Outlook archive (.pst)";
  fireEvent.click(within(archivePanel()).getByRole("button", { name }));
}

function archiveSummary(overrides: Partial<ArchiveImportSummary>): ArchiveImportSummary {
  const empty = { imported: 0, duplicates: 0, failed: 0, skipped: 0, folder: "", errors: [] };
  return { ...empty, cancelled: false, ...overrides };
}

async function unlocked(): Promise<void> {
  await waitFor(() => {
    for (const control of shellControls()) {
      expect(control, control.outerHTML).toHaveProperty("disabled", false);
    }
  });
}

/** Every control of the shell (outside the panels), to check that they lock together. */
function shellControls(): HTMLElement[] {
  return [
    screen.getByLabelText("Name your thread"),
    screen.getByRole("button", { name: "Create thread" }),
    ...threadButtons(),
    ...document.querySelectorAll<HTMLElement>(".thread-delete"),
    screen.getByRole("button", { name: "Rename thread" }),
    screen.getByRole("button", { name: "Delete thread" }),
    document.getElementById("email-files")!,
    ...document.querySelectorAll<HTMLElement>(".email-list button"),
  ];
}

/** Writes `count` e-mails of a thread straight into the database, in one transaction. */
function emailRows(estateId: string, count: number): Statement[] {
  return Array.from({ length: count }, (_, index) => ({
    sql:
      "INSERT INTO emails (id,estate_id,sender_email,subject,normalized_subject,sent_at," +
      "original_filename,import_hash,imported_at,references_json) VALUES (?,?,?,?,?,?,?,?,?,?)",
    params: [
      `e${String(index).padStart(3, "0")}`,
      estateId,
      "anna@example.com",
      `Message ${index}`,
      `message ${index}`,
      `2025-01-01T00:00:${String(index % 60).padStart(2, "0")}.${String(index).padStart(3, "0")}Z`,
      `m${index}.eml`,
      `hash ${index}`,
      "2025-02-01T00:00:00.000Z",
      "[]",
    ],
  }));
}

describe("AppShell", () => {
  const native = useNativeDatabase();
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    removeBridge();
  });
  // The database answers from another process at its own time; updates render as in the
  // page, and the tests wait for what the page shows.
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  });

  async function show(services: Services): Promise<void> {
    render(<AppShell services={services} />);
    await waitFor(() => expect(document.querySelector("aside")).not.toBeNull());
  }

  async function createThread(name: string): Promise<void> {
    fireEvent.change(screen.getByLabelText("Name your thread"), { target: { value: name } });
    fireEvent.click(screen.getByRole("button", { name: "Create thread" }));
    await waitFor(() =>
      expect(within(workspaceSection()).queryByRole("heading", { level: 2, name })).not.toBeNull(),
    );
  }

  test("shows the stored threads, most recently updated first", async () => {
    const services = createServices(native());
    await services.estates.create("Older thread");
    await new Promise((settle) => setTimeout(settle, 5));
    await services.estates.create("Newer thread");
    await show(services);

    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Quillmarsh");
    await waitFor(() =>
      expect(threadButtons().map((button) => button.textContent)).toEqual([
        "Newer thread",
        "Older thread",
      ]),
    );
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("with no thread at all invites the user to name one, and the workspace shows only its hint", async () => {
    await show(createServices(native()));
    await waitFor(() =>
      expect(document.querySelector("aside")?.textContent).toContain(
        "No threads yet. Name your thread to begin.",
      ),
    );
    expect(workspaceSection().textContent).toBe(NO_THREAD_TEXT);
  });

  test("shows the start-up text in the error line when the thread list cannot be read", async () => {
    await show(createServices());
    await waitFor(() =>
      expect(document.querySelector('p[role="alert"].error')?.textContent).toBe(STARTUP_FAILED),
    );
  });

  test("creating a thread opens it, marks it pressed and keeps the typed name", async () => {
    await show(createServices(native()));
    await createThread("Estate of Ann");

    const [button] = threadButtons();
    expect(button.textContent).toBe("Estate of Ann");
    expect(button.getAttribute("aria-pressed")).toBe("true");
    expect((screen.getByLabelText("Name your thread") as HTMLInputElement).value).toBe(
      "Estate of Ann",
    );
    expect(screen.getByRole("heading", { name: "Source emails (0)" })).toBeTruthy();
    expect(statusLine()).toBe("");
  });

  test("a name of spaces reaches the thread service, whose text shows in the error line", async () => {
    await show(createServices(native()));
    const field = screen.getByLabelText("Name your thread") as HTMLInputElement;
    expect(field.required).toBe(true);
    fireEvent.change(field, { target: { value: "   " } });
    expect(field.checkValidity()).toBe(true);
    fireEvent.submit(field.form!);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(ESTATE_NAME_EMPTY));
    expect(workspaceSection().textContent).toBe(NO_THREAD_TEXT);
  });

  test("the delete button beside a thread is labelled for it and deletes only after confirmation", async () => {
    const services = createServices(native());
    await services.estates.create("Estate of Ann");
    await show(services);
    const remove = await screen.findByRole("button", { name: "Delete thread Estate of Ann" });
    expect(remove.getAttribute("title")).toBe("Delete Estate of Ann");
    expect(remove.classList.contains("danger")).toBe(true);
    expect(remove.querySelector('[aria-hidden="true"]')?.textContent).toBe("×");

    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(remove);
    expect(confirm).toHaveBeenCalledWith(
      "Delete “Estate of Ann” and all its imported emails, summaries and drafts? Original archive files stay on your computer. This cannot be undone.",
    );
    expect(await services.estates.list()).toHaveLength(1);

    confirm.mockReturnValue(true);
    fireEvent.click(remove);
    await waitFor(() => expect(threadButtons()).toHaveLength(0));
    expect(await services.estates.list()).toEqual([]);
  });

  test("rename asks for the name pre-filled and passes the answer as typed; cancel does nothing", async () => {
    const services = createServices(native());
    await show(services);
    await createThread("Old name");
    const rename = vi.spyOn(services.estates, "rename");

    const prompt = vi.spyOn(window, "prompt").mockReturnValue(null);
    fireEvent.click(screen.getByRole("button", { name: "Rename thread" }));
    expect(prompt).toHaveBeenCalledWith("Thread name", "Old name");
    expect(rename).not.toHaveBeenCalled();

    prompt.mockReturnValue("  New name ");
    fireEvent.click(screen.getByRole("button", { name: "Rename thread" }));
    await waitFor(() => expect(threadButtons().map((button) => button.textContent)).toEqual(["New name"]));
    expect(rename).toHaveBeenCalledWith(expect.any(String), "  New name ");
    expect(within(workspaceSection()).getByRole("heading", { level: 2, name: "New name" })).toBeTruthy();
  });

  test("Delete thread confirms with its own text and closes the thread", async () => {
    const services = createServices(native());
    await show(services);
    await createThread("Estate of Ann");

    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(screen.getByRole("button", { name: "Delete thread" }));
    expect(confirm).toHaveBeenCalledWith(
      "Delete “Estate of Ann” and all its local correspondence? This cannot be undone.",
    );
    expect(threadButtons()).toHaveLength(1);

    confirm.mockReturnValue(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete thread" }));
    await waitFor(() => expect(workspaceSection().textContent).toBe(NO_THREAD_TEXT));
    // The thread closes before the list is read again, so the list may empty a little later.
    await waitFor(() => expect(threadButtons()).toHaveLength(0));
  });

  test("a thread of 250 e-mails shows the count 250 and buttons for the newest 100", async () => {
    const db = native();
    const services = createServices(db);
    const estate = await services.estates.create("Large");
    await db.transaction(emailRows(estate.id, 250));
    await db.transaction([
      {
        sql:
          "INSERT INTO emails (id,estate_id,sender_email,normalized_subject,original_filename," +
          "import_hash,imported_at) VALUES ('bare',?,'bo@example.com','','bare.eml','bare',?)",
        params: [estate.id, "2025-02-01T00:00:00.000Z"],
      },
    ]);
    await show(services);
    fireEvent.click(await screen.findByRole("button", { name: "Large" }));

    await screen.findByRole("heading", { name: "Source emails (251)" });
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".email-list button")];
    expect(buttons).toHaveLength(100);
    const newest = await services.emails.list(estate.id);
    expect(buttons[0].textContent).toBe(`${newest[0].subject}anna@example.com · ${newest[0].sentAt}`);
    expect(buttons[0].querySelector("small")?.textContent).toBe(`anna@example.com · ${newest[0].sentAt}`);
    // Undated rows come last, so the bare message is not among the newest 100 on show.
    expect(newest.at(-1)?.id).toBe("bare");
  });

  test("an e-mail without subject and date is listed as (No subject) with Unknown date", async () => {
    const db = native();
    const services = createServices(db);
    const estate = await services.estates.create("Case");
    await db.transaction([
      {
        sql:
          "INSERT INTO emails (id,estate_id,sender_email,normalized_subject,original_filename," +
          "import_hash,imported_at) VALUES ('bare',?,'bo@example.com','','bare.eml','bare',?)",
        params: [estate.id, "2025-02-01T00:00:00.000Z"],
      },
    ]);
    await show(services);
    fireEvent.click(await screen.findByRole("button", { name: "Case" }));
    const button = await screen.findByRole("button", { name: /No subject/ });
    expect(button.textContent).toBe("(No subject)bo@example.com · Unknown date");

    fireEvent.click(button);
    const source = await screen.findByRole("article", { name: "Source email" });
    expect(within(source).getByRole("heading", { level: 2 }).textContent).toBe("(No subject)");
  });

  test("an .eml import locks the shell, shows Working… with growing counts, then the rows", async () => {
    const services = createServices(native());
    const stored = installStoringImports(services);
    await show(services);
    await createThread("Case");
    fireEvent.change(document.getElementById("email-files")!, { target: { files: [chosen("z.eml")] } });
    await screen.findByRole("heading", { name: "Source emails (1)" });

    // Hold the batch after its first file so the running state can be seen.
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    services.imports.importBatch = vi.fn<ImportBatch>(async (estateId, items, onProgress) => {
      const first = await stored(estateId, items.slice(0, 1), onProgress);
      await gate;
      const rest = await stored(estateId, items.slice(1), (more) => onProgress?.([...first, ...more]));
      return [...first, ...rest];
    });

    const chooser = document.getElementById("email-files") as HTMLInputElement;
    expect(chooser.accept).toBe(".eml,.mbox");
    expect(chooser.multiple).toBe(true);
    fireEvent.change(chooser, { target: { files: [chosen("a.eml"), chosen("b.eml")] } });
    expect(chooser.value).toBe("");

    await waitFor(() => expect(statusLine()).toBe("Working… 1 imported · 0 duplicates · 0 errors"));
    const locked = shellControls();
    expect(locked.filter((control) => control.closest(".email-list"))).toHaveLength(1);
    for (const control of locked) expect(control, control.outerHTML).toHaveProperty("disabled", true);
    const choose = within(archivePanel()).getByRole("button", { name: /^Choose Outlook archive/ });
    expect(choose).toHaveProperty("disabled", false);

    release();
    await waitFor(() => expect(statusLine()).toBe("2 imported · 0 duplicates · 0 errors"));
    for (const control of shellControls()) expect(control, control.outerHTML).toHaveProperty("disabled", false);
    const rows = within(workspaceSection()).getAllByRole("listitem").slice(0, 2);
    expect(rows.map((row) => row.textContent)).toEqual(["a.eml: imported", "b.eml: imported"]);
    expect(screen.getByRole("heading", { name: "Source emails (3)" })).toBeTruthy();
  });

  test("a new result row draws as much of the shell with 1,000 rows on show as with 10", async () => {
    const services = createServices(native());
    await show(services);
    await createThread("Many rows");
    const total = 1002;
    const text = Array.from({ length: total }, (_, n) => `From x\nSubject: ${n}\n\nbody\n`).join("");
    const archive: ChosenFile = {
      ...chosen("many.mbox"),
      stream: () =>
        new ReadableStream({
          start(controller) {
            controller.enqueue(new TextEncoder().encode(text));
            controller.close();
          },
        }),
    };
    const entries = () =>
      [...workspaceSection().querySelectorAll("li")].filter((li) => !li.closest(".email-list"));
    const shown = async (count: number) => {
      while (entries().length < count) await new Promise((settle) => setTimeout(settle, 0));
    };
    // Before row n arrives the page shows n - 1 rows; the renders from then until row n is
    // on the page are what row n cost.
    const measured = [11, 1001];
    const cost = new Map<number, Map<string, number>>();
    let arrived = 0;
    services.imports.importBatch = vi.fn<ImportBatch>(async (_estateId, items, onProgress) => {
      const rows: ImportResult[] = [];
      for (const item of items) {
        arrived += 1;
        if (measured.includes(arrived - 1)) {
          await shown(arrived - 1);
          cost.set(arrived - 1, new Map(renders));
        }
        if (measured.includes(arrived)) {
          await shown(arrived - 1);
          renders.clear();
        }
        rows.push({ filename: item.name, status: "imported" });
        onProgress?.(rows.slice());
      }
      return rows;
    });

    fireEvent.change(document.getElementById("email-files")!, { target: { files: [archive] } });
    await waitFor(() => expect(statusLine()).toBe(`${total} imported · 0 duplicates · 0 errors`), {
      timeout: 60_000,
    });

    expect(entries()).toHaveLength(total);
    expect(entries()[1000].textContent).toBe("many.mbox / message 1001.eml: imported");
    // Row 1,001 is drawn with one row, one block and one group, as row 11 is; the rows and
    // blocks whose props are compared are those of one block and one group, not all rows.
    const drawn = (n: number) =>
      [...cost.get(n)!].filter(([key]) => key.endsWith(" drawn")).sort();
    expect(drawn(11)).toEqual([
      ["ResultRow drawn", 1],
      ["RowBlock drawn", 1],
      ["RowGroup drawn", 1],
    ]);
    expect(drawn(1001)).toEqual(drawn(11));
    const compared = (n: number, name: string) => cost.get(n)!.get(`${name} compared`) ?? 0;
    expect(compared(11, "ResultRow")).toBe(10);
    expect(compared(1001, "ResultRow")).toBeLessThan(64);
    expect(compared(1001, "RowBlock") + compared(1001, "RowGroup")).toBeLessThan(64);
    // The full blocks, and only they, are left to the page to skip while off screen.
    const blocks = [...workspaceSection().querySelectorAll(".import-results ul")];
    expect(blocks.map((block) => block.classList.contains("import-results-full"))).toEqual(
      blocks.map((block) => block.children.length === 64),
    );
    const full = blocks.filter((block) => block.children.length === 64);
    expect(full).toHaveLength(Math.floor(total / 64));
  }, 120_000);

  test("choosing the same .eml again imports it again and reports a duplicate; error rows show their text", async () => {
    const services = createServices(native());
    const stored = installStoringImports(services);
    await show(services);
    await createThread("Case");
    const chooser = document.getElementById("email-files") as HTMLInputElement;

    fireEvent.change(chooser, { target: { files: [chosen("a.eml")] } });
    await waitFor(() => expect(statusLine()).toBe("1 imported · 0 duplicates · 0 errors"));

    services.imports.importBatch = vi.fn<ImportBatch>(async (estateId, items, onProgress) => {
      const rows = await stored(estateId, items, onProgress);
      const failed = [...rows, { filename: "notes.txt", status: "error" as const, error: "Only .eml files are supported." }];
      onProgress?.(failed);
      return failed;
    });
    fireEvent.change(chooser, { target: { files: [chosen("a.eml")] } });
    await waitFor(() => expect(statusLine()).toBe("0 imported · 1 duplicates · 1 errors"));
    const rows = within(workspaceSection()).getAllByRole("listitem").slice(0, 2);
    expect(rows.map((row) => row.textContent)).toEqual([
      "a.eml: duplicate",
      "notes.txt: error — Only .eml files are supported.",
    ]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("choosing an e-mail shows its source; opening another thread hides it", async () => {
    const services = createServices(native());
    installStoringImports(services);
    await show(services);
    await createThread("First");
    fireEvent.change(document.getElementById("email-files")!, { target: { files: [chosen("a.eml")] } });
    fireEvent.click(await screen.findByRole("button", { name: /^a\.eml/ }));
    const source = await screen.findByRole("article", { name: "Source email" });
    expect(source.classList.contains("source")).toBe(true);
    expect(within(source).getByRole("heading", { level: 2 }).textContent).toBe("a.eml");

    await createThread("Second");
    expect(screen.queryByRole("article", { name: "Source email" })).toBeNull();
    expect(statusLine()).toBe("");
  });
  test("the research panel's subject button shows the source and scrolls to it; each thread gets a fresh panel", async () => {
    const db = native();
    const services = createServices(db);
    const estate = await services.estates.create("Researched");
    await services.estates.create("Other");
    await db.transaction(emailRows(estate.id, 3));
    const scrolled: unknown[] = [];
    // jsdom lays nothing out and has no scrollIntoView; this one records the calls.
    Element.prototype.scrollIntoView = function (this: Element, options?: unknown) {
      scrolled.push([this.getAttribute("aria-label"), options]);
    };
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    await show(services);
    fireEvent.click(await screen.findByRole("button", { name: "Researched" }));
    const phrase = await screen.findByLabelText<HTMLInputElement>(SEARCH_LABEL);
    fireEvent.change(phrase, { target: { value: "message 1" } });
    fireEvent.click(screen.getByRole("button", { name: "Search history" }));
    const panel = document.querySelector<HTMLElement>(".research")!;
    fireEvent.click(await within(panel).findByRole("button", { name: "Message 1" }));

    const source = await screen.findByRole("article", { name: "Source email" });
    expect(within(source).getByRole("heading", { level: 2 }).textContent).toBe("Message 1");
    await waitFor(() => expect(scrolled).toEqual([["Source email", { behavior: "smooth" }]]));

    fireEvent.click(screen.getByRole("button", { name: "Other" }));
    await screen.findByRole("heading", { level: 2, name: "Other" });
    expect(screen.getByLabelText<HTMLInputElement>(SEARCH_LABEL).value).toBe("");
    expect(document.querySelector(".research .timeline")).toBeNull();
  });

  test("a running PST import locks the shell but not the panel, without Working…; then the new e-mails show", async () => {
    const db = native();
    const services = createServices(db);
    const estate = await services.estates.create("Case");
    const rows = emailRows(estate.id, 4);
    await db.transaction(rows.slice(0, 1));
    const bridge = installFakeBridge();
    const answer = deferred<ArchiveImportSummary>();
    bridge.answer("import_archive", () => answer.promise);
    await show(services);
    fireEvent.click(await screen.findByRole("button", { name: "Case" }));
    await screen.findByRole("heading", { name: "Source emails (1)" });

    chooseArchive();
    const stop = await within(archivePanel()).findByRole("button", { name: "Stop import" });
    expect(bridge.sent("import_archive")).toEqual([{ caseId: estate.id, path: null }]);
    const locked = shellControls();
    expect(locked.filter((control) => control.closest(".email-list"))).toHaveLength(1);
    for (const control of locked) expect(control, control.outerHTML).toHaveProperty("disabled", true);
    expect(stop).toHaveProperty("disabled", false);
    expect(statusLine()).toBe("");

    // The panel's progress shows while the shell's status line stays empty.
    await db.transaction(rows.slice(1));
    bridge.emit("archive-progress", archiveSummary({ imported: 3, folder: "/Root" }));
    await waitFor(() => expect(archiveStatus()).toMatch(/^3 imported/));
    expect(statusLine()).toBe("");
    fireEvent.click(stop);
    expect(bridge.sent("cancel_archive")).toEqual([{}]);

    answer.resolve(archiveSummary({ imported: 3, folder: "/Root", cancelled: true }));
    await screen.findByRole("heading", { name: "Source emails (4)" });
    await unlocked();
    expect(archiveStatus()).toBe(
      "3 imported · 0 duplicates · 0 failed · 0 non-email items skipped · Stopped; imported messages kept./Root",
    );
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("a failed PST import shows its text in the panel and the e-mails are reloaded all the same", async () => {
    const db = native();
    const services = createServices(db);
    const estate = await services.estates.create("Case");
    const bridge = installFakeBridge();
    const failure = "Archive worker failed. Previously imported messages are retained.";
    // Messages committed before the failure stay stored, so the list must show them.
    bridge.answer("import_archive", async () => {
      await db.transaction(emailRows(estate.id, 2));
      throw failure;
    });
    await show(services);
    fireEvent.click(await screen.findByRole("button", { name: "Case" }));
    await screen.findByRole("heading", { name: "Source emails (0)" });

    chooseArchive();
    await screen.findByRole("heading", { name: "Source emails (2)" });
    await waitFor(() => expect(within(archivePanel()).getByRole("alert").textContent).toBe(failure));
    // The failure is the panel's own: the shell's error line stays away.
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    await unlocked();
  });

  test("another thread gets a fresh PST panel; the reopening after an import keeps it", async () => {
    const services = createServices(native());
    await services.estates.create("First");
    await services.estates.create("Second");
    const bridge = installFakeBridge();
    bridge.answer("import_archive", async () => archiveSummary({ duplicates: 2, folder: "/Root" }));
    await show(services);
    fireEvent.click(await screen.findByRole("button", { name: "First" }));
    await screen.findByRole("heading", { level: 2, name: "First" });

    chooseArchive();
    await waitFor(() => expect(archiveStatus()).toMatch(/^0 imported · 2 duplicates/));
    await unlocked();
    // The import's refresh reopened the same thread: the summary stays.
    expect(archiveStatus()).toMatch(/^0 imported · 2 duplicates/);

    fireEvent.click(screen.getByRole("button", { name: "Second" }));
    await screen.findByRole("heading", { level: 2, name: "Second" });
    expect(archiveStatus()).toBeNull();
  });

  test("a dropped archive is imported by the native walk and listed; dropped again, all are duplicates", async () => {
    const db = native();
    const services = createServices(db);
    await services.estates.create("Case");
    const folder = mkdtempSync(join(tmpdir(), "quillmarsh-ui-pst-"));
    try {
      const archive = join(folder, "backup.pst");
      writeSampleArchive(archive);
      const notArchive = join(folder, "x.pst");
      writeFileSync(notArchive, "not an archive\n");
      // Drags come from the fake window; the commands and their progress from the native host.
      const bridge = installFakeBridge();
      for (const name of ["import_archive", "cancel_archive"]) bridge.answer(name, (args) => db.send(name, args));
      const events: unknown[] = [];
      db.onEvent(({ event, payload }) => {
        events.push(payload);
        bridge.emit(event, payload);
      });
      await show(services);
      fireEvent.click(await screen.findByRole("button", { name: "Case" }));
      await screen.findByRole("heading", { name: "Source emails (0)" });
      await waitFor(() => expect(bridge.listening("drag-drop")).toBe(1));

      bridge.emit("drag-drop", { paths: [archive] });
      await screen.findByRole("heading", { name: "Source emails (5)" });
      await unlocked();
      const done = "5 imported · 0 duplicates · 0 failed · 1 non-email items skipped";
      expect(archiveStatus()).toBe(`${done}/Top of Personal Folders/Inbox/Projects`);
      expect(events).toHaveLength(10);
      const subjects = [...document.querySelectorAll(".email-list button")].map(
        (button) => button.firstChild?.textContent,
      );
      expect(subjects.sort()).toEqual([0, 1, 2, 3, 4].map((i) => `Status report ${i}`));

      bridge.emit("drag-drop", { paths: [archive] });
      await waitFor(() => expect(archiveStatus()).toMatch(/^0 imported · 5 duplicates · 0 failed · 1 non/));
      await unlocked();
      expect(screen.getByRole("heading", { name: "Source emails (5)" })).toBeTruthy();

      bridge.emit("drag-drop", { paths: [notArchive] });
      await waitFor(() =>
        expect(within(archivePanel()).queryByRole("alert")?.textContent).toBe(
          "Cannot read this PST. Select a complete, closed Outlook export; encrypted or damaged archives may not be supported.",
        ),
      );
      await unlocked();
      expect(archiveStatus()).toBeNull();
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
