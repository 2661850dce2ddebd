// The import under hard conditions in the real window: the application killed in the middle
// of a large archive, a huge file without a line feed, and malformed mail. Nothing shown as
// stored is lost, the database stays sound, and the page keeps working.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launch, tempDataHome } from "./driver.mjs";
import { chooseFiles, click, find } from "./elements.mjs";
import {
  letterMessages,
  mailFolder,
  malformedFiles,
  message,
  write,
  writeBulkMbox,
  writeUnbrokenFile,
} from "./mail_fixtures.mjs";
import { appProcess, isAlive, rssBytes, webProcesses } from "./processes.mjs";
import {
  createThread,
  importedNames,
  importFiles,
  importTheRest,
  openSource,
  query,
  runningImportRows,
  settle,
  threadButton,
  waitForShell,
} from "./shell_page.mjs";
import { sleep, waitFor } from "./wait.mjs";

const databaseFile = (home) => join(home, "local.orlenby.desktop", "orlenby.sqlite3");
// Large enough to be killed in its middle; the import runs at some tens of messages a second
// in the window, so a larger archive (QUILLMARSH_E2E_BULK) mostly costs CI time.
const bulkCount = Number(process.env.QUILLMARSH_E2E_BULK ?? 800);
const missingSeparatorText = "Not a supported mbox archive: missing From separator.";

test("a kill during a large mbox import loses no shown message; importing again stores the rest", async () => {
  const home = tempDataHome();
  const archive = writeBulkMbox(join(mailFolder(), "bulk.mbox"), bulkCount);
  const first = await launch({ dataHome: home });
  let shown;
  try {
    await waitForShell(first);
    await createThread(first, "Bulk");
    await chooseFiles(first, await find(first, "#email-files"), [archive]);
    shown = await runningImportRows(first, 100);
    // While the import runs, the page's own controls are locked.
    const { value: unlocked } = await first.run(`
      const controls = [...document.querySelectorAll(
        "aside button, aside input, section .controls button, #email-files, .email-list button")];
      return controls.filter((control) => !control.disabled).map((control) => control.outerHTML);`);
    assert.deepEqual(unlocked, []);
    const pid = appProcess(home);
    assert.ok(pid, "the application's process is found");
    process.kill(pid, "SIGKILL");
    await waitFor(() => !isAlive(pid), { what: "the killed application to end" });
  } finally {
    await first.close().catch(() => {}); // the session's browser is gone
  }
  assert.ok(shown.length < bulkCount, "the import was killed before its end");
  const shownNames = importedNames(shown);
  assert.equal(shownNames.length, shown.length, JSON.stringify(shown.slice(0, 3)));

  const check = execFileSync("sqlite3", [databaseFile(home), "pragma integrity_check;"]);
  assert.equal(check.toString().trim(), "ok");

  const second = await launch({ dataHome: home });
  try {
    await waitForShell(second);
    assert.deepEqual(await query(second, "pragma integrity_check"), [{ integrity_check: "ok" }]);
    const stored = (await query(second, "select original_filename as name from emails")).map((row) => row.name);
    const storedSet = new Set(stored);
    assert.deepEqual(shownNames.filter((name) => !storedSet.has(name)), [], "every shown message is stored");

    await click(second, await threadButton(second, "Bulk"));
    await settle(second, (seen) => seen.heading === "Bulk", "the thread to open");
    const secondPid = appProcess(home);
    await importTheRest(second, archive, bulkCount).catch((error) => {
      const state = isAlive(secondPid) ? `runs with web processes ${webProcesses(secondPid)}` : "has ended";
      throw new Error(`${error.message} (the application ${state})`);
    });
  } finally {
    await second.close().catch(() => {});
    // A window whose session broke is not ended by its driver; it would outlive the run.
    const left = appProcess(home);
    if (left) process.kill(left, "SIGKILL");
  }
});

describe("bad input", () => {
  let app;
  let folder;
  before(async () => {
    app = await launch();
    await waitForShell(app);
    await createThread(app, "Bad input");
    folder = mailFolder();
  });
  after(async () => app?.close());

  const webMemory = (pid) => webProcesses(pid).reduce((sum, web) => sum + rssBytes(web), 0);

  test("a 150 MB file of text without a line feed is no mbox archive; the page's memory stays bounded", async () => {
    const file = writeUnbrokenFile(join(folder, "unbroken.mbox"), 150 * 1024 * 1024);
    const pid = appProcess(app.dataHome);
    assert.ok(webProcesses(pid).length > 0, "the web content process is found");
    const baseline = webMemory(pid);
    let peak = baseline;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, webMemory(pid));
        await sleep(50);
      }
    })();
    let seen;
    try {
      seen = await importFiles(app, [file], { rows: 1, timeout: 120_000 });
    } finally {
      sampling = false;
      await sampler;
    }
    const mib = (bytes) => Math.round(bytes / 2 ** 20);
    console.log(`web process memory: ${mib(baseline)} MiB before, ${mib(peak)} MiB at the peak`);
    assert.deepEqual(seen.rows, [`unbroken.mbox: error — ${missingSeparatorText}`]);
    // Text before any separator ends the archive at its first bytes; the file is never held.
    assert.ok(peak - baseline < 300 * 2 ** 20, `the page grew by ${mib(peak - baseline)} MiB`);

    const letter = write(folder, "after-the-unbroken-file.eml", message(letterMessages["alpha.eml"]));
    const next = await importFiles(app, [letter]);
    assert.deepEqual(next.rows, ["after-the-unbroken-file.eml: imported"]);
    assert.equal(next.error, "");
  });

  test("malformed mail gives each file its own row; nothing crashes and nothing stored is lost", async () => {
    const pid = appProcess(app.dataHome);
    const webBefore = webProcesses(pid);
    await app.run("window.__sameDocument = true;");
    const before = await query(app, "select id, subject from emails order by id");
    assert.ok(before.length > 0, "something was stored before");

    const cases = malformedFiles();
    const paths = cases.map(({ name, content }) => write(folder, name, content));
    const seen = await importFiles(app, paths, { rows: cases.length, timeout: 60_000 });
    // Archives go first, then the single files, each in the order chosen.
    const expectedOrder = [
      ...cases.filter((c) => c.name.endsWith(".mbox")),
      ...cases.filter((c) => !c.name.endsWith(".mbox")),
    ];
    assert.equal(seen.rows.length, cases.length, JSON.stringify(seen.rows));
    let imported = 0;
    expectedOrder.forEach((c, i) => {
      const row = seen.rows[i];
      assert.ok(row.startsWith(`${c.name}: `), `row ${i} is ${c.name}'s: ${row}`);
      if (c.mayImport && row === `${c.name}: imported`) {
        imported++;
        return;
      }
      const errors = c.errors ?? [];
      const allowed = c.mayImport ? null : errors.map((text) => `${c.name}: error — ${text}`);
      if (allowed) assert.ok(allowed.includes(row), `${row} is one of ${JSON.stringify(allowed)}`);
      else assert.match(row, new RegExp(`^${c.name.replace(".", "\\.")}: error — .+`));
    });
    console.log(`malformed rows:\n  ${seen.rows.join("\n  ")}`);
    assert.equal(seen.error, "");

    assert.ok(isAlive(pid), "the application runs");
    assert.deepEqual(webProcesses(pid), webBefore, "the web content process did not crash");
    const same = await app.run("return window.__sameDocument === true;");
    assert.deepEqual(same, { value: true }, "the page did not reload");
    const after = await query(app, "select id, subject from emails order by id");
    const kept = after.filter((row) => before.some((b) => b.id === row.id));
    assert.deepEqual(kept, before, "earlier e-mails stay");
    assert.equal(after.length, before.length + imported);
    assert.equal(seen.emailsHeading, `Source emails (${after.length})`);

    // What the lenient parser stored from broken input still reads back in the source view.
    for (const row of seen.rows.filter((r) => r.endsWith(": imported"))) {
      const name = row.slice(0, -": imported".length);
      const [{ subject }] = await query(app, "select subject from emails where original_filename = ?", [name]);
      const shown = subject?.replace(/\s+/g, " ").trim() || "(No subject)";
      const source = await openSource(app, shown);
      assert.equal(source.rows.File, name);
    }
  });
});
