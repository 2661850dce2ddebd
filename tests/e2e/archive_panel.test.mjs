// The PST import panel in the real window: archives dragged onto it from another program are
// imported by the native side, the panel follows the import and the thread lists the result.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";

import { launch, tempDataHome } from "./driver.mjs";
import { dropFiles, MAIL_ROOT, writeArchive } from "./pst_support.mjs";

const build = (tool) => resolve(`build/tests/support/${tool}`);
const sampleArchive = build("pst_tree/pst_sample_archive");
const run = promisify(execFile);

const NOT_PST =
  "Cannot read this PST. Select a complete, closed Outlook export; encrypted or damaged archives may not be supported.";
const DROP_REFUSED =
  "Drop one Outlook .pst archive here. For .mbox or .eml files, use Additional imports below.";

// Creates a thread through the page's own form, which opens it with a fresh panel.
async function createThread(name) {
  const { value, error } = await app.run(`
    const wait = async (test) => {
      for (let i = 0; i < 400; i++) {
        if (test()) return;
        await new Promise((r) => setTimeout(r, 25));
      }
      throw new Error("the page did not get there");
    };
    await wait(() => document.getElementById("thread-name") && !document.getElementById("thread-name").disabled);
    const field = document.getElementById("thread-name");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, args[0]);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Create thread").click();
    await wait(() => document.querySelector("section h2")?.textContent === args[0]);
    await wait(() => document.querySelector('[aria-label="Outlook archive drop zone"]'));
    return true;`, name);
  assert.equal(error, undefined);
  assert.equal(value, true);
}

let app;
before(async () => {
  app = await launch();
  await createThread("Case");
  // Every progress event that reaches the page, for the tests to count.
  await app.run(`
    window.progress = [];
    await window.__QUILLMARSH__.listen("archive-progress", (e) => window.progress.push(e.payload));`);
});
after(async () => app?.close());

// Drops the files on the window and waits until the panel is idle again; answers what the
// panel then shows and the progress events seen since the last drop.
async function drop(...files) {
  const panelText = `return document.querySelector('[aria-label="Outlook archive drop zone"]').textContent;`;
  const before = (await app.run(panelText)).value;
  await dropFiles(...files);
  // Done once the panel shows something new and is idle; a drop that shows the same text
  // again is given three seconds.
  const { value, error } = await app.run(`
    const panel = () => document.querySelector('[aria-label="Outlook archive drop zone"]');
    const settled = () => panel().textContent !== args[0] && panel().getAttribute("aria-busy") === "false";
    for (let i = 0; i < 800 && !(settled() || (i >= 120 && panel().getAttribute("aria-busy") === "false")); i++) {
      await new Promise((r) => setTimeout(r, 25));
    }
    const progress = window.progress;
    window.progress = [];
    const heading = [...document.querySelectorAll("h2")].find((h) => h.textContent.startsWith("Source emails"));
    return {
      busy: panel().getAttribute("aria-busy"),
      status: panel().querySelector('[role="status"]')?.textContent ?? null,
      alert: panel().querySelector('[role="alert"]')?.textContent ?? null,
      errors: [...panel().querySelectorAll("p.error:not([role=alert])")].map((p) => p.textContent),
      progress,
      emails: heading?.textContent,
      subjects: [...document.querySelectorAll(".email-list button")].map((b) => b.firstChild.textContent),
    };`, before);
  assert.equal(error, undefined);
  assert.equal(value.busy, "false");
  return value;
}

test("a dropped archive is imported with progress, and dropping it again finds only duplicates", async () => {
  const archive = join(tempDataHome(), "backup.pst");
  await run(sampleArchive, [archive]);

  const first = await drop(archive);
  assert.equal(first.alert, null);
  assert.match(first.status, /^5 imported · 0 duplicates · 0 failed · 1 non-email items skipped\/.+\/Projects$/);
  assert.deepEqual(first.errors, []);
  assert.equal(first.emails, "Source emails (5)");
  assert.deepEqual([...first.subjects].sort(), [0, 1, 2, 3, 4].map((i) => `Status report ${i}`));
  // One event per opened folder and one per handled row, the last matching the answer.
  assert.equal(first.progress.length, 4 + 6);
  assert.deepEqual(first.progress.at(-1), { ...first.progress.at(-1), imported: 5, skipped: 1 });

  const again = await drop(archive);
  assert.match(again.status, /^0 imported · 5 duplicates · 0 failed · 1 non-email items skipped\//);
  assert.equal(again.emails, "Source emails (5)");
});

test("a text file named .pst shows the native side's text; an .mbox or two files the drop text", async () => {
  const folder = tempDataHome();
  const fake = join(folder, "x.pst");
  writeFileSync(fake, "not an archive\n");
  const notPst = await drop(fake);
  assert.equal(notPst.alert, NOT_PST);
  assert.equal(notPst.status, null);
  assert.deepEqual(notPst.progress, []);

  const mbox = join(folder, "mail.mbox");
  writeFileSync(mbox, "From a@example.com Thu Jan  1 00:00:00 2025\n\nhello\n");
  assert.equal((await drop(mbox)).alert, DROP_REFUSED);
  assert.equal((await drop(fake, mbox)).alert, DROP_REFUSED);
});

test("Stop ends a long import midway, and exactly the messages it counted are stored", async () => {
  await createThread("Long");
  const archive = join(tempDataHome(), "long.pst");
  await writeArchive(archive, { messages: 20000, folders: 25 });
  await dropFiles(archive);
  const { value, error } = await app.run(`
    const panel = () => document.querySelector('[aria-label="Outlook archive drop zone"]');
    const status = () => panel().querySelector('[role="status"]')?.textContent ?? "";
    const wait = async (test) => {
      for (let i = 0; i < 1200; i++) {
        if (test()) return;
        await new Promise((r) => setTimeout(r, 25));
      }
      throw new Error("the panel did not get there: " + panel().textContent);
    };
    await wait(() => /^[1-9][0-9]* imported/.test(status()));
    [...panel().querySelectorAll("button")].find((b) => b.textContent === "Stop import").click();
    await wait(() => panel().getAttribute("aria-busy") === "false");
    window.progress = [];
    const heading = [...document.querySelectorAll("h2")].find((h) => h.textContent.startsWith("Source emails"));
    return { status: status(), emails: heading.textContent };`);
  assert.equal(error, undefined);
  const stopped = String.raw` · Stopped; imported messages kept\.`;
  const counted = new RegExp(
    `^(\\d+) imported · 0 duplicates · 0 failed · 0 non-email items skipped${stopped}${MAIL_ROOT}/(Inbox|Sent Items|Folder \\d+)$`,
  ).exec(value.status);
  assert.ok(counted, value.status);
  const imported = Number(counted[1]);
  assert.ok(imported > 0 && imported < 20000, value.status);
  assert.equal(value.emails, `Source emails (${imported})`);
});
