// The page's own process (WebKitWebProcess): how it paints, as the application chose at its
// start; and ended under the running application, as a crash or the out-of-memory killer
// would end it: the same window loads the page again, the thread list comes back from the
// database, and native work in flight goes on.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { appBinary, launch, tempDataHome } from "./driver.mjs";
import { chooseFiles, click, find } from "./elements.mjs";
import { mailFolder, writeBulkMbox } from "./mail_fixtures.mjs";
import { appProcess, isAlive, webProcesses } from "./processes.mjs";
import { writeArchive } from "./pst_support.mjs";
import {
  createThread,
  importedNames,
  importTheRest,
  look,
  query,
  runningImportRows,
  settle,
  threadButton,
  waitForShell,
} from "./shell_page.mjs";
import { waitFor } from "./wait.mjs";

const paintingVariables = ["WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE"];
const sigchldBit = 1n << 16n; // SIGCHLD (17) in /proc/<pid>/status's signal masks

// A few thousand messages: the page has painted for a while before it is killed.
const bulkCount = 2000;
const alreadyImportingText = "An archive is already importing.";

// Kills every web process of the application and waits until a new page shows the thread
// `name` in its list; answers the seconds that took.
async function killThePage(app, name) {
  const pid = appProcess(app.dataHome);
  const killed = webProcesses(pid);
  assert.ok(killed.length > 0, "the page's process is found");
  const start = Date.now();
  for (const web of killed) process.kill(web, "SIGKILL");
  await waitFor(() => webProcesses(pid).some((web) => !killed.includes(web)), {
    timeout: 10_000,
    what: "a new page process",
  });
  await app.reattach();
  await waitFor(async () => (await look(app)).threads.some((thread) => thread.name === name), {
    timeout: 10_000,
    what: `the page to come back with the thread "${name}"`,
  });
  assert.ok(isAlive(pid), "the application runs on");
  return (Date.now() - start) / 1000;
}

// Started as a launcher may start it, with SIGCHLD ignored (bash's trap hands that on to the
// program it execs): the application still finds out how GL renders, so where that is a
// software rasteriser (Xvfb) its page's process paints on the CPU; a user's own choice stays.
test("the page's process paints as chosen at the start, also when SIGCHLD comes ignored", async (t) => {
  let gpu = false;
  try {
    gpu = readdirSync("/dev/dri").some((node) => node.startsWith("renderD"));
  } catch {}
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !paintingVariables.includes(name)));
  const cases = [
    { users: {}, expected: gpu ? null : "1" },
    { users: { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "0" }, expected: "0" },
  ];
  for (const { users, expected } of cases) {
    const app = spawn("bash", ["-c", 'trap "" CHLD; exec "$0" "$@"', appBinary, "an argument"], {
      env: { ...env, ...users, XDG_DATA_HOME: tempDataHome() },
      stdio: "ignore",
    });
    try {
      const [web] = await waitFor(() => webProcesses(app.pid).length > 0 && webProcesses(app.pid), {
        timeout: 20_000,
        what: "the page's process",
      });
      const status = readFileSync(`/proc/${app.pid}/status`, "utf8");
      assert.ok(BigInt(`0x${/^SigIgn:\s+(\w+)/m.exec(status)[1]}`) & sigchldBit, "SIGCHLD came ignored");
      assert.deepEqual(readFileSync(`/proc/${app.pid}/cmdline`, "utf8").split("\0"), [appBinary, "an argument", ""]);
      const entry = readFileSync(`/proc/${web}/environ`, "utf8")
        .split("\0")
        .find((e) => e.startsWith("WEBKIT_SKIA_ENABLE_CPU_RENDERING="));
      if (expected === null) {
        t.diagnostic(`with a GPU render node the painting is WebKit's choice: ${entry ?? "no variable"}`);
      } else {
        assert.equal(entry, `WEBKIT_SKIA_ENABLE_CPU_RENDERING=${expected}`, JSON.stringify(users));
      }
    } finally {
      app.kill("SIGKILL");
    }
  }
});

test("the page killed during a large mbox import comes back, twice; nothing shown is lost", async (t) => {
  const archive = writeBulkMbox(join(mailFolder(), "bulk.mbox"), bulkCount);
  const app = await launch({ dataHome: tempDataHome() });
  try {
    await waitForShell(app);
    await createThread(app, "Bulk");
    await chooseFiles(app, await find(app, "#email-files"), [archive]);
    const shown = await runningImportRows(app, 300);
    const back = await killThePage(app, "Bulk");
    const again = await killThePage(app, "Bulk");
    t.diagnostic(`the page came back after ${back} s and, killed again at once, after ${again} s`);

    assert.ok(shown.length < bulkCount, "the import was killed before its end");
    const shownNames = importedNames(shown);
    assert.equal(shownNames.length, shown.length, JSON.stringify(shown.slice(0, 3)));
    assert.deepEqual(await query(app, "pragma integrity_check"), [{ integrity_check: "ok" }]);
    const stored = new Set((await query(app, "select original_filename as name from emails")).map((row) => row.name));
    assert.deepEqual(shownNames.filter((name) => !stored.has(name)), [], "every shown message is stored");
    assert.ok(stored.size < bulkCount, "the import ended with the page");

    await click(app, await threadButton(app, "Bulk"));
    await settle(app, (seen) => seen.heading === "Bulk", "the thread to open");
    await importTheRest(app, archive, bulkCount);
  } finally {
    await app.close();
  }
});

test("a PST import goes on while its page is killed; the new page is refused a second one until it ends", async () => {
  // Large enough that the native import is still running once the new page is there.
  const messages = 12_000;
  const archive = await writeArchive(join(tempDataHome(), "big.pst"), { messages, folders: 12, bodyBytes: 500 });
  const app = await launch({ dataHome: tempDataHome() });
  try {
    await waitForShell(app);
    await createThread(app, "Archive");
    const [{ id }] = await query(app, "select id from estates");
    // Started from the page without waiting: its answer goes to a page that is gone by then.
    await app.run("window.__QUILLMARSH__.invoke('import_archive', args[0]); return true;", {
      caseId: id,
      path: archive,
    });
    const count = async () => (await query(app, "select count(*) as n from emails"))[0].n;
    await waitFor(async () => (await count()) >= 100, { timeout: 60_000, what: "the import to store 100 e-mails" });
    await killThePage(app, "Archive");

    // A missing file as the probe: refused while the import runs, unreadable once it has ended.
    const second = () => app.invoke("import_archive", { caseId: id, path: join(tempDataHome(), "missing.pst") });
    const refused = await second();
    assert.equal(refused.error, alreadyImportingText);
    assert.ok((await count()) < messages, "the import still ran when the page came back");
    await waitFor(async () => (await second()).error !== alreadyImportingText, {
      timeout: 300_000,
      interval: 250,
      what: "the import to end",
    });
    assert.equal(await count(), messages);
    assert.deepEqual(await query(app, "pragma integrity_check"), [{ integrity_check: "ok" }]);
  } finally {
    await app.close();
  }
});
