// A PST archive dropped on the real window: the import panel follows its progress folder by
// folder, shows the final summary, and the thread lists the stored e-mails; a second drop
// stores nothing new, a stop keeps exactly what the summary counts, files that are not
// archives are refused with the panel's own texts, and damaged archives import what can be
// read without stopping the application.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launch, tempDataHome } from "./driver.mjs";
import {
  CANNOT_READ_TEXT,
  DROP_REFUSED_TEXT,
  MAIL_ROOT,
  createThread,
  dragOverAndAway,
  dropFiles,
  importEnded,
  summaryLine,
  until,
  viewEmail,
  watch,
  watched,
  workspace,
  writeArchive,
} from "./pst_support.mjs";
import { query } from "./shell_page.mjs";

const files = tempDataHome();
let app;
before(async () => {
  app = await launch();
});
after(async () => app?.close());

const storedFor = async (thread) =>
  (
    await query(
      app,
      "SELECT count(*) AS n FROM emails WHERE estate_id = (SELECT id FROM estates WHERE name = ?)",
      [thread],
    )
  )[0].n;

// Drops the files and waits for the import it starts to end.
async function dropAndWait(...paths) {
  await watch(app);
  await dropFiles(...paths);
  return importEnded(app, `the import of ${paths.join(", ")}`);
}

describe("a dropped archive", () => {
  const archive = join(files, "mail archive.pst");
  const folders = ["", "/Folder 3", "/Sent Items", "/Inbox"].map((f) => MAIL_ROOT + f);
  const allDuplicates = { imported: 0, duplicates: 60, failed: 0, skipped: 5 };
  before(async () => {
    await writeArchive(archive, { messages: 60, folders: 3, nonMail: 5 });
    await createThread(app, "Estate of Ada Lovelace");
  });

  test("imports folder by folder with progress and lists the stored e-mails", async () => {
    const ended = await dropAndWait(archive);
    const final = { imported: 60, duplicates: 0, failed: 0, skipped: 5 };
    assert.equal(ended.panel.status, summaryLine(final));
    assert.equal(ended.panel.folder, folders.at(-1));
    assert.deepEqual(ended.panel.errors, []);
    assert.equal(ended.panel.alert, null);
    assert.deepEqual(ended.panel.buttons, ["Choose Outlook archive (.pst)"]);

    // One event per opened folder and per handled row, in the walk's order, all before the
    // answer; the last one is the final summary.
    const { events, shown } = await watched(app);
    assert.equal(events.length, folders.length + 65);
    const reached = events.map((e) => e.folder).filter((f, i, all) => f !== all[i - 1]);
    assert.deepEqual(reached, folders);
    const answer = { ...final, folder: folders.at(-1), cancelled: false, errors: [] };
    assert.deepEqual(events.at(-1), answer);
    for (let i = 1; i < events.length; i++) {
      assert.ok(events[i].imported >= events[i - 1].imported, "imported never goes back");
    }
    assert.ok(shown.some((s) => s.startsWith("true|")), `the panel showed it running: ${shown}`);
    assert.equal(shown.at(-1), `false|${summaryLine(final)}${folders.at(-1)}`);

    assert.equal(ended.emailsHeading, "Source emails (60)");
    assert.equal(ended.emails.length, 60);
    assert.match(ended.emails[0], /^Fixture message 00059sender4@example\.com · 2024-01-01T00:59/);
    assert.equal(await storedFor("Estate of Ada Lovelace"), 60);
    const source = await viewEmail(app, "Fixture message 00012");
    assert.match(source, /Body of message 00012\.x+/);
  });

  test("dropped again stores nothing new and counts every e-mail as a duplicate", async () => {
    const ended = await dropAndWait(archive);
    assert.equal(ended.panel.status, summaryLine(allDuplicates));
    assert.equal(ended.emailsHeading, "Source emails (60)");
    assert.equal(await storedFor("Estate of Ada Lovelace"), 60);
    const rows = await query(app, "SELECT count(*) AS r FROM email_recipients");
    assert.equal(rows[0].r, 120, "60 messages with 1, 2 or 3 recipients each, stored once");
  });

  test("an .mbox or two files are refused with the drop text and start nothing", async () => {
    const mbox = join(files, "letters.mbox");
    writeFileSync(mbox, "From a@example.com Mon Jan  1 00:00:00 2024\nSubject: x\n\nbody\n");
    const second = join(files, "second.pst");
    writeFileSync(second, "");
    for (const dropped of [[mbox], [archive, second]]) {
      await watch(app);
      await dropFiles(...dropped);
      // Once the drop has reached the page the panel has it too; its text follows in a render.
      const { drops } = await until(() => watched(app), (w) => w.drops.length === 1, {
        what: `the drop of ${dropped}`,
      });
      assert.deepEqual(drops, [dropped]);
      await new Promise((r) => setTimeout(r, 300));
      const shown = await workspace(app);
      assert.equal(shown.panel.alert, DROP_REFUSED_TEXT);
      // The summary of the last import stays; nothing ran.
      assert.equal(shown.panel.status, summaryLine(allDuplicates));
      const { events, shown: states } = await watched(app);
      assert.deepEqual(events, []);
      assert.ok(!states.some((s) => s.startsWith("true|")), "no import started");
    }
  });

  test("files dragged over the window change the drop zone until they leave", async () => {
    await watch(app);
    await dragOverAndAway(archive);
    const idle = "drop-zone archive-drop|Drop your Outlook archive here";
    const dragging = "drop-zone archive-drop dragging|Drop your archive to import";
    await until(() => watched(app), (w) => w.looks.at(-1) === idle && w.looks.length > 1, {
      what: "the drop zone after the drag left",
    });
    assert.deepEqual((await watched(app)).looks, [dragging, idle]);
    assert.deepEqual((await watched(app)).events, []);
  });

  test("a text file named x.pst shows the cannot-read text and stores nothing", async () => {
    const fake = join(files, "x.pst");
    writeFileSync(fake, "This is a plain text file, not an Outlook archive.\n");
    const ended = await dropAndWait(fake);
    assert.equal(ended.panel.alert, CANNOT_READ_TEXT);
    assert.equal(ended.panel.status, null, "no summary");
    assert.deepEqual((await watched(app)).events, []);
    assert.equal(ended.emailsHeading, "Source emails (60)");
  });
});

describe("stopping a large import", () => {
  test("keeps exactly the messages the stopped summary counts as imported", async (t) => {
    const archive = join(files, "large.pst");
    await writeArchive(archive, { messages: 3000, folders: 4, bodyBytes: 1000 });
    await createThread(app, "Large estate");
    await watch(app);
    // As soon as the panel's status line shows 100 imported messages, the page asks the
    // database for the stored count and then presses the panel's own Stop button.
    await app.run(`
      const stopper = new MutationObserver(() => {
        const zone = document.querySelector('[aria-label="Outlook archive drop zone"]');
        const status = zone?.querySelector('[role="status"]')?.textContent ?? "";
        const shown = Number.parseInt(status, 10);
        const buttons = [...(zone?.querySelectorAll("button") ?? [])];
        const stop = buttons.find((b) => b.textContent === "Stop import");
        if (shown >= 100 && stop) {
          stopper.disconnect();
          window.pstAtStop = {
            buttons: buttons.map((b) => (b.disabled ? "[disabled] " : "") + b.textContent),
            busy: zone.getAttribute("aria-busy"),
            threadControls: [...document.querySelectorAll("aside button, aside input")]
              .map((c) => c.disabled),
          };
          // A query from the page is answered between two messages of the running import.
          const sql = "SELECT count(*) AS n FROM emails WHERE estate_id = " +
            "(SELECT id FROM estates WHERE name = 'Large estate')";
          window.__QUILLMARSH__.invoke("db_query", { statement: { sql, params: [] } }).then((rows) => {
            window.pstQueried = { stored: rows[0].n, busy: zone.getAttribute("aria-busy") };
            stop.click();
          });
        }
      });
      stopper.observe(document.body, { subtree: true, childList: true, characterData: true });`);
    await dropFiles(archive);
    const ended = await importEnded(app, "the stopped import");
    // While it ran: the choose button disabled and relabelled, the stop button shown, and
    // every control of the thread list locked.
    const { value: atStop } = await app.run("return window.pstAtStop;");
    assert.deepEqual(atStop.buttons, ["[disabled] Importing archive…", "Stop import"]);
    assert.equal(atStop.busy, "true");
    assert.ok(atStop.threadControls.length >= 4 && atStop.threadControls.every(Boolean));
    const { value: queried } = await app.run("return window.pstQueried;");
    const { events } = await watched(app);
    const last = events.at(-1);
    assert.equal(queried.busy, "true", "the query was answered while the import ran");
    assert.ok(queried.stored >= 100 && queried.stored <= last.imported, JSON.stringify(queried));
    assert.equal(last.cancelled, false, "the walk sends no event for the row it stops before");
    const imported = last.imported;
    t.diagnostic(`stopped at ${imported} of 3000`);
    assert.ok(imported >= 100 && imported < 3000, `stopped midway, at ${imported}`);
    assert.equal(ended.panel.status, `${summaryLine(last)} · Stopped; imported messages kept.`);
    assert.equal(ended.panel.folder, last.folder);
    assert.equal(await storedFor("Large estate"), imported);
    assert.equal(ended.emailsHeading, `Source emails (${imported})`);
    assert.equal(ended.emails.length, 100, "the list shows the newest 100");
  });
});

describe("a damaged archive", () => {
  const whole = join(files, "whole.pst");
  before(async () => {
    // Unencoded, so that each body can be found in the file and damaged on its own.
    await writeArchive(whole, { messages: 40, folders: 1, crypt: "none" });
    await createThread(app, "Damaged archives");
  });

  test("with three damaged messages imports the others and counts those as failed", async () => {
    const bytes = readFileSync(whole);
    for (const n of ["00005", "00017", "00033"]) {
      const at = bytes.indexOf(Buffer.from(`Body of message ${n}.`, "utf16le"));
      assert.ok(at > 0, `body ${n} is in the file`);
      bytes[at + 4] ^= 0x10;
    }
    const flipped = join(files, "flipped bodies.pst");
    writeFileSync(flipped, bytes);
    const ended = await dropAndWait(flipped);
    const counts = { imported: 37, duplicates: 0, failed: 3, skipped: 0 };
    assert.equal(ended.panel.status, summaryLine(counts));
    assert.equal(ended.panel.errors.length, 3);
    for (const text of ended.panel.errors) {
      assert.match(text, new RegExp(`^${MAIL_ROOT}/Inbox: message node \\d+: Unreadable message$`));
    }
    assert.equal(ended.emailsHeading, "Source emails (37)");
    assert.ok(!ended.emails.some((e) => /Fixture message 000(05|17|33)/.test(e)));
  });

  // A folder whose message table cannot be read counts as a folder without messages: the
  // import ends normally and nothing is stored from it.
  test("with its folder's message table damaged ends as an empty folder, and the page still works", async () => {
    const bytes = readFileSync(whole);
    // The message table keeps the subjects one after the other; each message keeps its own
    // further away.
    const subject = (n) => Buffer.from(`Fixture message ${n}`, "utf16le");
    let at = -1;
    do at = bytes.indexOf(subject("00000"), at + 1);
    while (at >= 0 && bytes.indexOf(subject("00001"), at) - at > 200);
    assert.ok(at > 0, "the message table is in the file");
    bytes[at + 2] ^= 0x10;
    const path = join(files, "damaged table.pst");
    writeFileSync(path, bytes);
    const before = await storedFor("Damaged archives");
    const ended = await dropAndWait(path);
    assert.match(ended.panel.status, /^0 imported · 0 duplicates · 0 failed /);
    assert.equal(await storedFor("Damaged archives"), before);
  });

  test("cut short or with flipped bits ends with a summary or the cannot-read text", async (t) => {
    const bytes = readFileSync(whole);
    const cases = [
      ["cut at the half", bytes.subarray(0, bytes.length >> 1)],
      ["cut by one byte", bytes.subarray(0, bytes.length - 1)],
    ];
    // Bits flipped all over the file, the same ones on every run.
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let variant = 0; variant < 3; variant++) {
      const damaged = Buffer.from(bytes);
      for (let k = 0; k < 12; k++) {
        damaged[Math.floor(random() * damaged.length)] ^= 1 << Math.floor(random() * 8);
      }
      cases.push([`with flipped bits ${variant}`, damaged]);
    }
    for (const [name, damaged] of cases) {
      const path = join(files, `${name}.pst`);
      writeFileSync(path, damaged);
      const before = await storedFor("Damaged archives");
      const ended = await dropAndWait(path);
      const { events } = await watched(app);
      t.diagnostic(`${name}: ${ended.panel.alert ?? ended.panel.status}`);
      if (ended.panel.alert !== null) {
        const texts = [CANNOT_READ_TEXT, "Archive has no mail root"];
        assert.ok(texts.includes(ended.panel.alert), `${name}: ${ended.panel.alert}`);
        assert.equal(ended.panel.status, null, name);
        assert.deepEqual(events, [], name);
      } else {
        const counts = ended.panel.status.match(
          /^(\d+) imported · (\d+) duplicates · (\d+) failed · (\d+) non-email items skipped$/,
        );
        assert.ok(counts, `${name}: ${ended.panel.status}`);
        const [imported, duplicates, failed, skipped] = counts.slice(1).map(Number);
        assert.ok(imported + duplicates + failed + skipped <= 40, name);
        assert.ok(ended.panel.errors.length <= Math.min(failed, 20), name);
        // Folders that cannot be opened are counted without an event, so the answer may be
        // ahead of the last event but never behind it.
        const last = events.at(-1);
        if (last) assert.ok(last.imported === imported && last.failed <= failed, name);
        assert.equal(await storedFor("Damaged archives"), before + imported, name);
      }
    }
    // The application still answers.
    const answer = await app.invoke("db_query", { statement: ["SELECT 1 AS ok", []] });
    assert.deepEqual(answer, { value: [{ ok: 1 }] });
  });
});
