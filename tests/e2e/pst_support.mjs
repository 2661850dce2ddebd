// What the PST import's end-to-end tests share: generated archives written by the fixture
// tool, files dropped on the window by the drag source, threads made and opened through the
// page's own controls, and the import panel and e-mail list read back from the page.
import { execFile } from "node:child_process";
import { resolve } from "node:path";
import { promisify } from "node:util";
import { clear, click, findWhenShown, sendKeys, xpathText } from "./elements.mjs";
import { waitFor } from "./wait.mjs";

const run = promisify(execFile);
const fixtureTool = resolve(
  process.env.QUILLMARSH_PST_FIXTURE ?? "build/tests/support/pst_writer/pst_fixture",
);
const dragSource = resolve(
  process.env.QUILLMARSH_DRAG_SOURCE ?? "build/tests/support/drag_source/drag_source",
);

export const MAIL_ROOT = "/Top of Personal Folders";
export const CANNOT_READ_TEXT =
  "Cannot read this PST. Select a complete, closed Outlook export; encrypted or damaged " +
  "archives may not be supported.";
export const DROP_REFUSED_TEXT =
  "Drop one Outlook .pst archive here. For .mbox or .eml files, use Additional imports below.";

// Writes a generated archive; options are the fixture tool's, e.g. { messages: 40, folders: 2 }.
export async function writeArchive(path, options = {}) {
  const flags = [];
  for (const [name, value] of Object.entries(options)) {
    const flag = `--${name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;
    if (value === true) flags.push(flag);
    else flags.push(flag, String(value));
  }
  await run(fixtureTool, [path, ...flags], { timeout: 60_000 });
  return path;
}

// Drags the files from another X client and drops them in the middle of the window.
export async function dropFiles(...paths) {
  await run(dragSource, ["600", "400", ...paths], { timeout: 20_000 });
}

// Drags the files into the middle of the window and back out again without dropping them.
export async function dragOverAndAway(...paths) {
  await run(dragSource, ["--leave", "600", "400", ...paths], { timeout: 20_000 });
}

async function clickXpath(app, xpath) {
  await click(app, await findWhenShown(app, xpath, { using: "xpath" }));
}

// Polls `probe` (an async function of nothing) until `accept` takes its value; the last value
// goes into the failure so that a stuck page shows where it stood.
export async function until(probe, accept, options = {}) {
  const { timeout = 30_000, every = 25, what = "the page" } = options;
  const found = await waitFor(
    async () => {
      const value = await probe();
      if (accept(value)) return { value };
      throw new Error(`${what} did not reach the expected state: ${JSON.stringify(value)}`);
    },
    { timeout, interval: every, what },
  );
  return found.value;
}

// Types the name into the create form and submits it; resolves once the thread is open. The
// field keeps the last name typed, so it is emptied first.
export async function createThread(app, name) {
  const input = await findWhenShown(app, "#thread-name");
  await clear(app, input);
  await sendKeys(app, input, name);
  await clickXpath(app, '//button[@type="submit" and text()="Create thread"]');
  await until(() => workspace(app), (w) => w.thread === name && w.panel !== null, {
    what: `the new thread ${name}`,
  });
}

export async function openThread(app, name) {
  await clickXpath(app, `//ul[@class="estate-list"]//button[text()=${xpathText(name)}]`);
  await until(() => workspace(app), (w) => w.thread === name && w.panel !== null && !w.locked, {
    what: `the thread ${name}`,
  });
}

export async function viewEmail(app, subject) {
  await clickXpath(app, `//ul[@class="email-list"]//button[starts-with(., ${xpathText(subject)})]`);
  return until(() => workspace(app), (w) => w.source?.includes(subject), {
    what: `the source view of ${subject}`,
  }).then((w) => w.source);
}

// The open thread as the page shows it: its name, the import panel, the e-mail list.
export async function workspace(app) {
  const { value, error } = await app.run(`
    const area = document.querySelector('[aria-label="Thread workspace"]');
    const zone = area?.querySelector('[aria-label="Outlook archive drop zone"]');
    const text = (node) => node?.textContent ?? null;
    let panel = null;
    if (zone) {
      const status = zone.querySelector('[role="status"]');
      const folder = status?.querySelector("small");
      panel = {
        busy: zone.getAttribute("aria-busy") === "true",
        classes: zone.className,
        heading: text(zone.querySelector("h3")),
        buttons: [...zone.querySelectorAll("button")].map(
          (b) => (b.disabled ? "[disabled] " : "") + b.textContent),
        // The counts line without the folder's small print that ends it.
        status: status ? status.textContent.slice(0, -(text(folder) ?? "").length || undefined) : null,
        folder: text(folder),
        errors: [...zone.querySelectorAll('p.error:not([role="alert"])')].map(text),
        alert: text(zone.querySelector('[role="alert"]')),
      };
    }
    const headings = [...(area?.querySelectorAll("h2") ?? [])].map(text);
    return {
      thread: headings[0] ?? null,
      emailsHeading: headings.find((h) => h.startsWith("Source emails")) ?? null,
      emails: [...document.querySelectorAll("ul.email-list > li")].map(text),
      locked: document.getElementById("thread-name")?.disabled ?? null,
      source: text(document.querySelector('[aria-label="Source email"]')),
      panel,
    };`);
  if (error) throw new Error(error);
  return value;
}

// Starts a fresh record of what reaches the page: every archive-progress payload, in order
// (window.pstEvents), the paths of every drop (window.pstDrops), and every state the panel
// shows whenever one changes: "busy|status" texts (window.pstShown) and "classes|heading"
// texts of the drop zone (window.pstLooks). Call it before each drop.
export async function watch(app) {
  const { error } = await app.run(`
    window.pstEvents = [];
    window.pstDrops = [];
    window.pstShown = [];
    window.pstLooks = [];
    if (!window.pstWatching) {
      window.pstWatching = await window.__QUILLMARSH__.listen("archive-progress",
        (e) => window.pstEvents.push(e.payload));
      await window.__QUILLMARSH__.listen("drag-drop", (e) => window.pstDrops.push(e.payload.paths));
      const look = () => {
        const zone = document.querySelector('[aria-label="Outlook archive drop zone"]');
        if (!zone) return;
        const status = zone.querySelector('[role="status"]')?.textContent ?? "";
        const shown = zone.getAttribute("aria-busy") + "|" + status;
        if (window.pstShown.at(-1) !== shown) window.pstShown.push(shown);
        const looks = zone.className + "|" + zone.querySelector("h3")?.textContent;
        if (window.pstLooks.at(-1) !== looks) window.pstLooks.push(looks);
      };
      new MutationObserver(look).observe(document.body,
        { subtree: true, childList: true, characterData: true, attributes: true });
    }`);
  if (error) throw new Error(error);
}

export async function watched(app) {
  const { value } = await app.run(
    "return { events: window.pstEvents, drops: window.pstDrops, shown: window.pstShown, " +
      "looks: window.pstLooks };",
  );
  return value;
}

// The last archive-progress payload recorded since watch(), or null; cheap enough to poll.
export async function lastProgress(app) {
  return (await app.run("return window.pstEvents.at(-1) ?? null;")).value;
}

// Waits until an import that began after watch() has ended and the shell is unlocked again.
export async function importEnded(app, what = "the import", timeout = 60_000) {
  await until(
    () => watched(app),
    ({ shown }) => {
      const started = shown.findIndex((s) => s.startsWith("true|"));
      return started >= 0 && shown.slice(started).some((s) => s.startsWith("false|"));
    },
    { timeout, every: 50, what },
  );
  return until(() => workspace(app), (w) => !w.locked && !w.panel.busy, { what });
}

export const summaryLine = ({ imported, duplicates, failed, skipped }) =>
  `${imported} imported · ${duplicates} duplicates · ${failed} failed · ` +
  `${skipped} non-email items skipped`;
