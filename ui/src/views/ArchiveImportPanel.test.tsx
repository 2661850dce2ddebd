// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ArchiveImportSummary } from "../import/archiveImport";
import { BRIDGE_MISSING_TEXT } from "../ipc/bridge";
import { deferred, installFakeBridge, removeBridge, type FakeBridge } from "../testing/fakeBridge";
import { ArchiveImportPanel, DRAG_UNAVAILABLE_TEXT, DROP_REFUSED_TEXT } from "./ArchiveImportPanel";

const CHOOSE = "Choose Outlook archive (.pst)";
const IMPORTING = "Importing archive…";
const DRAG_EVENTS = ["drag-enter", "drag-leave", "drag-drop"];

function summary(overrides: Partial<ArchiveImportSummary> = {}): ArchiveImportSummary {
  return {
    imported: 0,
    duplicates: 0,
    failed: 0,
    skipped: 0,
    folder: "",
    cancelled: false,
    errors: [],
    ...overrides,
  };
}

function zone(): HTMLElement {
  return screen.getByRole("region", { name: "Outlook archive drop zone" });
}

function chooseButton(): HTMLButtonElement {
  return within(zone()).getAllByRole("button")[0] as HTMLButtonElement;
}

function stopButton(): HTMLElement | null {
  return within(zone()).queryByRole("button", { name: "Stop import" });
}

function statusText(): string | null {
  return within(zone()).queryByRole("status")?.textContent ?? null;
}

function alertText(): string | null {
  return within(zone()).queryByRole("alert")?.textContent ?? null;
}

/** The summary's error texts as shown, without the panel's own error line. */
function errorParagraphs(): string[] {
  return [...zone().querySelectorAll("p.error:not([role=alert])")].map((p) => p.textContent ?? "");
}

function heading(): string {
  return within(zone()).getByRole("heading", { level: 3 }).textContent ?? "";
}

describe("ArchiveImportPanel", () => {
  let bridge: FakeBridge;
  let onDone: ReturnType<typeof vi.fn<() => Promise<void>>>;
  let onBusy: ReturnType<typeof vi.fn<(busy: boolean) => void>>;

  beforeEach(() => {
    // Answers and events arrive at their own time, as in the page; tests wait for the view.
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    bridge = installFakeBridge();
    onDone = vi.fn(async () => void bridge.log.push("onDone"));
    onBusy = vi.fn((busy: boolean) => void bridge.log.push(`onBusy ${busy}`));
  });
  afterEach(() => {
    cleanup();
    removeBridge();
  });

  async function show(): Promise<void> {
    render(<ArchiveImportPanel caseId="t1" onDone={onDone} onBusy={onBusy} />);
    await waitFor(() => expect(bridge.listening("drag-drop")).toBe(1));
  }

  /** Starts an import from the button whose answer waits for the returned handle. */
  async function startHeld() {
    const answer = deferred<ArchiveImportSummary | null>();
    bridge.answer("import_archive", () => answer.promise);
    fireEvent.click(chooseButton());
    await waitFor(() => expect(bridge.sent("import_archive")).toHaveLength(1));
    return answer;
  }

  async function idle(): Promise<void> {
    await waitFor(() => expect(onBusy).toHaveBeenLastCalledWith(false));
    await waitFor(() => expect(chooseButton().disabled).toBe(false));
  }

  test("subscribes before sending, shows each event's summary and ends with the answer's", async () => {
    await show();
    expect(heading()).toBe("Drop your Outlook archive here");
    expect(zone().className).toBe("drop-zone archive-drop");
    expect(zone().getAttribute("aria-busy")).toBe("false");
    expect(within(zone()).getByText(/^Drag one \.pst file/).textContent).toBe(
      "Drag one .pst file from File Explorer, or choose it below. Include your folders and Sent Items. The archive is read locally.",
    );
    expect(chooseButton().textContent).toBe(CHOOSE);
    expect(stopButton()).toBeNull();
    expect(statusText()).toBeNull();

    const answer = await startHeld();
    expect(bridge.sent("import_archive")).toEqual([{ caseId: "t1", path: null }]);
    expect(chooseButton().textContent).toBe(IMPORTING);
    expect(chooseButton().disabled).toBe(true);
    expect(stopButton()).not.toBeNull();
    expect(zone().getAttribute("aria-busy")).toBe("true");
    expect(statusText()).toBeNull();

    bridge.emit("archive-progress", summary({ folder: "/Root" }));
    await waitFor(() =>
      expect(statusText()).toBe("0 imported · 0 duplicates · 0 failed · 0 non-email items skipped/Root"),
    );
    expect(within(zone()).getByRole("status").querySelector("small")?.textContent).toBe("/Root");
    bridge.emit("archive-progress", summary({ imported: 1, folder: "/Root/Inbox" }));
    await waitFor(() => expect(statusText()).toMatch(/^1 imported · 0 duplicates/));

    const failure = "/Root/Inbox: message node 2097188: Unreadable message";
    answer.resolve(
      summary({ imported: 2, duplicates: 1, failed: 1, skipped: 3, folder: "/Root/Inbox", errors: [failure] }),
    );
    await idle();
    expect(statusText()).toBe(
      "2 imported · 1 duplicates · 1 failed · 3 non-email items skipped/Root/Inbox",
    );
    expect(errorParagraphs()).toEqual([failure]);
    expect(alertText()).toBeNull();
    expect(chooseButton().textContent).toBe(CHOOSE);
    expect(stopButton()).toBeNull();
    expect(zone().getAttribute("aria-busy")).toBe("false");
    expect(bridge.log.filter((entry) => !DRAG_EVENTS.some((name) => entry.endsWith(name)))).toEqual([
      "onBusy true",
      "listen archive-progress",
      "invoke import_archive",
      "onDone",
      "unlisten archive-progress",
      "onBusy false",
    ]);
  });

  test("Stop sends cancel_archive, and the stopped answer ends with the stop text and its folder", async () => {
    await show();
    const answer = await startHeld();
    fireEvent.click(stopButton()!);
    await waitFor(() => expect(bridge.sent("cancel_archive")).toEqual([{}]));
    // The panel waits for the import's own answer; stopping changes nothing by itself.
    expect(chooseButton().disabled).toBe(true);

    answer.resolve(summary({ imported: 4, folder: "/Root/Inbox", cancelled: true }));
    await idle();
    expect(statusText()).toBe(
      "4 imported · 0 duplicates · 0 failed · 0 non-email items skipped · Stopped; imported messages kept./Root/Inbox",
    );
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  test("a refused cancel_archive shows its text while the import goes on", async () => {
    await show();
    const answer = await startHeld();
    bridge.answer("cancel_archive", () => Promise.reject("Command cancel_archive not found"));
    fireEvent.click(stopButton()!);
    await waitFor(() => expect(alertText()).toBe("Command cancel_archive not found"));
    expect(chooseButton().disabled).toBe(true);

    answer.resolve(summary({ imported: 1 }));
    await idle();
    expect(statusText()).toMatch(/^1 imported/);
  });

  test.each([
    ["two files", { paths: ["/home/ann/a.pst", "/home/ann/b.pst"] }],
    ["one .mbox file", { paths: ["/home/ann/mail.mbox"] }],
    ["no file", { paths: [] }],
    ["a name that only contains .pst", { paths: ["/home/ann/backup.pst.bak"] }],
    ["a payload without a list of paths", { paths: "/home/ann/a.pst" }],
  ])("dropping %s shows the drop text, starts nothing and keeps the last summary", async (_, payload) => {
    await show();
    bridge.answer("import_archive", async () => summary({ imported: 7 }));
    fireEvent.click(chooseButton());
    await waitFor(() => expect(statusText()).toMatch(/^7 imported/));

    bridge.emit("drag-enter", { paths: [] });
    await waitFor(() => expect(zone().classList.contains("dragging")).toBe(true));
    bridge.emit("drag-drop", payload);
    await waitFor(() => expect(alertText()).toBe(DROP_REFUSED_TEXT));
    expect(zone().classList.contains("dragging")).toBe(false);
    expect(bridge.sent("import_archive")).toHaveLength(1);
    expect(statusText()).toMatch(/^7 imported/);
    expect(onBusy).toHaveBeenCalledTimes(2);
  });

  test("a drag shows the drop look while idle, and a dropped .PST file is imported from its path", async () => {
    await show();
    bridge.emit("drag-enter", { paths: [] });
    await waitFor(() => expect(heading()).toBe("Drop your archive to import"));
    expect(zone().className).toBe("drop-zone archive-drop dragging");
    bridge.emit("drag-leave", {});
    await waitFor(() => expect(heading()).toBe("Drop your Outlook archive here"));
    expect(zone().classList.contains("dragging")).toBe(false);

    const answer = deferred<ArchiveImportSummary | null>();
    bridge.answer("import_archive", () => answer.promise);
    bridge.emit("drag-enter", { paths: [] });
    bridge.emit("drag-drop", { paths: ["/home/ann/Backup 2024.PST"] });
    await waitFor(() =>
      expect(bridge.sent("import_archive")).toEqual([{ caseId: "t1", path: "/home/ann/Backup 2024.PST" }]),
    );
    expect(zone().classList.contains("dragging")).toBe(false);

    // While busy a drag over the window does not invite a drop.
    bridge.emit("drag-enter", { paths: [] });
    await new Promise((settle) => setTimeout(settle, 0));
    expect(heading()).toBe("Drop your Outlook archive here");
    expect(zone().classList.contains("dragging")).toBe(false);
    answer.resolve(summary());
    await idle();
    // The drag is still over the window, so the drop look returns once the import has ended.
    expect(zone().classList.contains("dragging")).toBe(true);
  });

  test("a click and a drop in the same moment start one import; drops while it runs do nothing", async () => {
    await show();
    const answer = deferred<ArchiveImportSummary | null>();
    bridge.answer("import_archive", () => answer.promise);
    fireEvent.click(chooseButton());
    bridge.emit("drag-drop", { paths: ["/home/ann/a.pst"] });
    await waitFor(() => expect(bridge.sent("import_archive")).toHaveLength(1));

    bridge.emit("drag-drop", { paths: ["/home/ann/b.pst"] });
    bridge.emit("drag-drop", { paths: ["/home/ann/a.mbox", "/home/ann/b.pst"] });
    await new Promise((settle) => setTimeout(settle, 0));
    expect(alertText()).toBeNull();
    answer.resolve(summary());
    await idle();
    expect(bridge.sent("import_archive")).toEqual([{ caseId: "t1", path: null }]);
    expect(onBusy.mock.calls).toEqual([[true], [false]]);
  });

  test("an import with more than 20 failures shows 20 error paragraphs and the whole count", async () => {
    await show();
    const texts = Array.from(
      { length: 25 },
      (_, row) => `/Root/Inbox: message node ${row}: Unreadable message`,
    );
    bridge.answer("import_archive", async () =>
      summary({ imported: 3, failed: 25, folder: "/Root/Inbox", errors: texts.slice(0, 20) }),
    );
    fireEvent.click(chooseButton());
    await idle();
    expect(statusText()).toMatch(/^3 imported · 0 duplicates · 25 failed · /);
    expect(errorParagraphs()).toEqual(texts.slice(0, 20));

    // A longer list than the import keeps is cut to the same number.
    bridge.emit("archive-progress", summary({ failed: 25, errors: texts }));
    bridge.answer("import_archive", async () => summary({ failed: 25, errors: texts }));
    fireEvent.click(chooseButton());
    await waitFor(() => expect(onBusy).toHaveBeenCalledTimes(4));
    await idle();
    expect(errorParagraphs()).toEqual(texts.slice(0, 20));
  });

  test("a dismissed dialog clears the last summary, shows no error and refreshes the thread", async () => {
    await show();
    const errors = ["/Root: message node 1: Invalid message"];
    bridge.answer("import_archive", async () => summary({ imported: 2, errors }));
    fireEvent.click(chooseButton());
    await waitFor(() => expect(statusText()).toMatch(/^2 imported/));
    await idle();

    bridge.answer("import_archive", async () => null);
    fireEvent.click(chooseButton());
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(2));
    await idle();
    expect(statusText()).toBeNull();
    expect(errorParagraphs()).toEqual([]);
    expect(alertText()).toBeNull();
  });

  test.each([
    {
      what: "an import refused by the native side",
      setUp: (fake: FakeBridge) =>
        fake.answer("import_archive", () => Promise.reject("An archive is already importing.")),
      text: "An archive is already importing.",
      sent: 1,
    },
    {
      what: "an import whose worker failed after a progress event",
      setUp: (fake: FakeBridge) =>
        fake.answer("import_archive", async () => {
          fake.emit("archive-progress", summary({ imported: 5, folder: "/Root" }));
          throw "Archive worker failed. Previously imported messages are retained.";
        }),
      text: "Archive worker failed. Previously imported messages are retained.",
      sent: 1,
      status: "5 imported · 0 duplicates · 0 failed · 0 non-email items skipped/Root",
    },
    {
      what: "a progress subscription that fails",
      setUp: (fake: FakeBridge) => fake.refuseListen("archive-progress", "Event subscription failed"),
      text: "Event subscription failed",
      sent: 0,
    },
  ])("$what shows the text unchanged and refreshes the thread all the same", async (row) => {
    await show();
    row.setUp(bridge);
    fireEvent.click(chooseButton());
    await idle();
    expect(alertText()).toBe(row.text);
    expect(bridge.sent("import_archive")).toHaveLength(row.sent);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(statusText()).toBe(row.status ?? null);
    expect(bridge.listening("archive-progress")).toBe(0);
  });

  test("a refresh that fails shows its text once and the host is still told the import ended", async () => {
    onDone.mockRejectedValue(new Error("Local database operation failed."));
    await show();
    bridge.answer("import_archive", async () => summary({ imported: 1 }));
    fireEvent.click(chooseButton());
    await idle();
    expect(alertText()).toBe("Local database operation failed.");
    expect(statusText()).toMatch(/^1 imported/);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(onBusy.mock.calls).toEqual([[true], [false]]);
  });

  test("a drag subscription that fails shows the drag text and ends the ones that were made", async () => {
    bridge.refuseListen("drag-leave", "Event subscription failed");
    render(<ArchiveImportPanel caseId="t1" onDone={onDone} onBusy={onBusy} />);
    await waitFor(() => expect(alertText()).toBe(DRAG_UNAVAILABLE_TEXT));
    expect(bridge.listening("drag-enter")).toBe(0);
    expect(bridge.listening("drag-drop")).toBe(0);
    // The button still works, and starting clears the drag text.
    bridge.answer("import_archive", async () => summary());
    fireEvent.click(chooseButton());
    await idle();
    expect(alertText()).toBeNull();
  });

  test("when the panel goes away its drag subscriptions end, also those completing afterwards", async () => {
    await show();
    cleanup();
    for (const event of DRAG_EVENTS) expect(bridge.listening(event)).toBe(0);

    const gate = deferred<void>();
    bridge.subscribeGate = gate.promise;
    render(<ArchiveImportPanel caseId="t1" onDone={onDone} onBusy={onBusy} />);
    cleanup();
    gate.resolve();
    await waitFor(() => expect(bridge.log.filter((entry) => entry === "listen drag-drop")).toHaveLength(2));
    await new Promise((settle) => setTimeout(settle, 0));
    for (const event of DRAG_EVENTS) expect(bridge.listening(event)).toBe(0);
  });

  test("outside the desktop shell no drag subscription is made and no drag error is shown", async () => {
    removeBridge();
    render(<ArchiveImportPanel caseId="t1" onDone={onDone} onBusy={onBusy} />);
    await new Promise((settle) => setTimeout(settle, 0));
    expect(alertText()).toBeNull();
    expect(bridge.log).toEqual([]);

    fireEvent.click(chooseButton());
    await idle();
    expect(alertText()).toBe(BRIDGE_MISSING_TEXT);
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});
