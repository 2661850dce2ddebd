// The application shell as its user sees it: reading the page's state in one look and
// carrying out the user's steps (create a thread, choose files, open a source) through
// real clicks and keys.
import assert from "node:assert/strict";

import { button, chooseFiles, clear, click, find, isEnabled, sendKeys, xpathText } from "./elements.mjs";
import { waitFor } from "./wait.mjs";

// Script that finds the shell's own status line; the PST import panel and the research panel
// inside the workspace have status lines of their own.
export const shellStatusNode = `[...document.querySelectorAll('section [aria-live="polite"], section [role="status"]')]
  .find((node) => !node.closest(".archive-drop, .research")) ?? null`;

// One look at the page; every text as the page shows it.
const lookScript = `
  // textContent rather than innerText: a look must not force a layout of a page that an
  // import is redrawing, or the polling itself slows the import down.
  const textOf = (node) => (node ? node.textContent.replace(/\\s+/g, " ").trim() : null);
  // A button that shows two lines (subject, then sender and date) reads as both, spaced.
  const linesOf = (node) => [...node.childNodes].map(textOf).filter(Boolean).join(" ");
  const labelOf = (node) => node.getAttribute("aria-label") ??
    textOf(document.getElementById(node.getAttribute("aria-labelledby") ?? "")) ?? "";
  const sections = [...document.querySelectorAll("section")];
  const workspace = sections.find((node) => labelOf(node) === "Thread workspace") ?? null;
  const aside = document.querySelector("aside");
  const statusNode = ${shellStatusNode};
  const rowPattern = /^.+: (imported|duplicate|error)( — .*)?$/;
  const rows = workspace
    ? [...workspace.querySelectorAll("li")]
        .filter((li) => !li.closest(".email-list"))
        .map((li) => li.textContent.replace(/\\s+/g, " ").trim())
        .filter((row) => rowPattern.test(row))
    : [];
  const source = [...document.querySelectorAll("article")].find((node) => labelOf(node) === "Source email");
  return {
    rendered: !!document.querySelector("main h1"),
    error: textOf(document.querySelector('[role="alert"].error')) ?? "",
    asideText: textOf(aside),
    threads: [...(aside?.querySelectorAll(".estate-list li") ?? [])].map((li) => {
      const [open, remove] = li.querySelectorAll("button");
      return {
        name: textOf(open),
        pressed: open?.getAttribute("aria-pressed") === "true",
        deleteLabel: remove?.getAttribute("aria-label") ?? null,
        deleteTitle: remove?.getAttribute("title") ?? null,
      };
    }),
    workspaceText: textOf(workspace)?.slice(0, 2000) ?? null,
    heading: textOf(workspace?.querySelector("h1, h2, h3")),
    status: statusNode ? statusNode.textContent : null,
    rows,
    emailsHeading: textOf([...(workspace?.querySelectorAll("h2, h3") ?? [])]
      .find((h) => /^Source emails \\(\\d+\\)$/.test(textOf(h)))),
    emails: [...(workspace?.querySelectorAll(".email-list button") ?? [])].map(linesOf),
    source: !!source,
    locked: !!document.getElementById("email-files")?.disabled ||
      !!document.querySelector("#thread-name")?.disabled,
  };`;

export const look = async (app) => {
  const { value, error } = await app.run(lookScript);
  if (error) throw new Error(error);
  return value;
};

export const waitForShell = (app) =>
  waitFor(async () => (await look(app)).rendered, { timeout: 10_000, what: "the shell to render" });

// Waits until nothing runs and `test(look)` holds; answers that look.
export async function settle(app, test, what, timeout = 10_000, interval = 50) {
  let last;
  try {
    return await waitFor(
      async () => {
        last = await look(app);
        return !last.locked && test(last) ? last : false;
      },
      { timeout, what, interval },
    );
  } catch (error) {
    const shown = JSON.stringify({ ...last, rows: last?.rows.slice(-5), emails: last?.emails.slice(0, 5) });
    throw new Error(`${error.message}; the page showed ${shown}`);
  }
}

export async function typeThreadName(app, name) {
  const field = await find(app, "#thread-name");
  await clear(app, field);
  await sendKeys(app, field, name);
}

// Creates a thread through the form and waits until it is the open thread.
export async function createThread(app, name) {
  await typeThreadName(app, name);
  await click(app, await button(app, "Create thread"));
  return settle(app, (seen) => seen.heading === name.trim(), `the thread "${name}" to open`);
}

export const threadButton = (app, name) =>
  find(app, `//aside//ul[contains(@class,"estate-list")]/li/button[normalize-space(.)=${xpathText(name)}]`, {
    using: "xpath",
  });

export const deleteButtonOf = (app, name) =>
  find(app, `//button[@aria-label=${xpathText(`Delete thread ${name}`)}]`, { using: "xpath" });

const watchBusy = `
  window.__importBusySeen = false;
  window.__importBusyObserver?.disconnect();
  const check = () => {
    const status = ${shellStatusNode};
    if (document.getElementById("email-files")?.disabled || status?.textContent.startsWith("Working")) {
      window.__importBusySeen = true;
      window.__importBusyObserver.disconnect();
    }
  };
  window.__importBusyObserver = new MutationObserver(check);
  window.__importBusyObserver.observe(document.body, {
    subtree: true, childList: true, characterData: true, attributes: true,
  });`;

// Chooses files in the additional import box (once it is enabled) and waits until the
// import has ended with at least `rows` result rows; answers the final look.
export async function importFiles(app, paths, { rows = paths.length, timeout = 30_000 } = {}) {
  const chooser = await find(app, "#email-files");
  await waitFor(() => isEnabled(app, chooser), { what: "the file chooser to be enabled" });
  // The last import's rows stay on show, so the new run is told apart by its busy state,
  // which an observer catches however briefly it lasts.
  await app.run(watchBusy);
  await chooseFiles(app, chooser, paths);
  await waitFor(async () => (await app.run("return window.__importBusySeen;")).value, {
    what: "the import to start",
  });
  return settle(
    app,
    // A failure of the whole run shows in the error line instead of as rows.
    (seen) => seen.error !== "" || (seen.rows.length >= rows && !seen.status?.startsWith("Working")),
    `${rows} result rows`,
    timeout,
    rows > 50 ? 250 : 50,
  );
}

// Waits until a running import shows at least `count` result rows; answers those rows.
export const runningImportRows = (app, count, timeout = 60_000) =>
  waitFor(
    async () => {
      const seen = await look(app);
      return seen.rows.length >= count && seen.status?.startsWith("Working") && seen.rows;
    },
    { timeout, what: `the first ${count} rows of the running import` },
  );

// The names of the rows that say "imported".
export const importedNames = (rows) =>
  rows.filter((row) => row.endsWith(": imported")).map((row) => row.slice(0, -": imported".length));

// Imports `archive` of `total` messages once more into the open thread, after an import of it
// was cut short: what was stored is a duplicate now, the rest is imported, once each.
// Answers the final look.
export async function importTheRest(app, archive, total, { timeout = 240_000 } = {}) {
  const stored = (await query(app, "select original_filename as name from emails")).map((row) => row.name);
  const seen = await importFiles(app, [archive], { rows: total, timeout });
  const statusOf = new Map(
    seen.rows.map((row) => {
      const cut = row.lastIndexOf(": ");
      return [row.slice(0, cut), row.slice(cut + 2)];
    }),
  );
  assert.equal(statusOf.size, total);
  assert.deepEqual(
    stored.filter((name) => statusOf.get(name) !== "duplicate"),
    [],
    "what was stored before is a duplicate now",
  );
  assert.equal(seen.status.trim(), `${total - stored.length} imported · ${stored.length} duplicates · 0 errors`);
  assert.deepEqual(await query(app, "select count(*) as n, count(distinct import_hash) as hashes from emails"), [
    { n: total, hashes: total },
  ]);
  assert.equal(seen.emailsHeading, `Source emails (${total})`);
  return seen;
}

// Opens the e-mail whose list button shows `subject` and waits for the source view.
export async function openSource(app, subject) {
  const entry = await find(
    app,
    `//ul[contains(@class,"email-list")]//button[starts-with(normalize-space(.), ${xpathText(subject)})]`,
    { using: "xpath" },
  );
  await click(app, entry);
  // Another e-mail's source may still be on show until the new one is read.
  return waitFor(
    async () => {
      if (!(await look(app)).source) return false;
      const source = await readSource(app);
      return source.heading === subject && source;
    },
    { what: `the source view of "${subject}"` },
  );
}

// The source view's heading, its definition rows, its body's markup and text.
export async function readSource(app) {
  const { value } = await app.run(`
    const article = [...document.querySelectorAll("article")]
      .find((node) => node.getAttribute("aria-label") === "Source email");
    const textOf = (node) => node.textContent.replace(/\\s+/g, " ").trim();
    const rows = {};
    for (const term of article.querySelectorAll("dt")) rows[textOf(term)] = textOf(term.nextElementSibling);
    const list = article.querySelector("dl");
    const body = [];
    // The body stands between the header list and the attachments heading.
    let node = list.nextElementSibling;
    for (; node && !/^H[1-6]$/.test(node.tagName); node = node.nextElementSibling) body.push(node);
    return {
      heading: textOf(article.querySelector("h2")),
      rows,
      bodyHtml: body.map((node) => node.outerHTML).join(""),
      bodyText: body.map((node) => node.textContent).join(""),
      html: article.innerHTML,
      text: article.textContent,
    };`);
  return value;
}

// The database's answer to a read-only query, through the application's own command.
export async function query(app, sql, params = []) {
  const { value, error } = await app.invoke("db_query", { statement: { sql, params } });
  if (error !== undefined) throw new Error(String(error));
  return value;
}
