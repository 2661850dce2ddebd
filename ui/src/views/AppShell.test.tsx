// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { Statement } from "../database/types";
import { createServices, type Services } from "../services/createServices";
import { ESTATE_NAME_EMPTY } from "../services/estateService";
import { useNativeDatabase } from "../testing/nativeDatabase";
import { installStoringImports, type ImportBatch } from "../testing/storingImports";
import { STARTUP_FAILED, type ChosenFile } from "../workspace/useEstateWorkspace";
import { AppShell } from "./AppShell";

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

function statusLine(): string {
  return within(workspaceSection()).getByRole("status").textContent ?? "";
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
    expect(threadButtons()).toHaveLength(0);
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

    release();
    await waitFor(() => expect(statusLine()).toBe("2 imported · 0 duplicates · 0 errors"));
    for (const control of shellControls()) expect(control, control.outerHTML).toHaveProperty("disabled", false);
    const rows = within(workspaceSection()).getAllByRole("listitem").slice(0, 2);
    expect(rows.map((row) => row.textContent)).toEqual(["a.eml: imported", "b.eml: imported"]);
    expect(screen.getByRole("heading", { name: "Source emails (3)" })).toBeTruthy();
  });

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
});
