// The application killed with SIGKILL in the middle of a large PST import: the database file
// it leaves passes SQLite's integrity check, holds every message the page had already been
// told was imported, each with all its recipient and attachment rows, and a new start on
// the same data home imports the rest of the archive once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";

import { launch, tempDataHome } from "./driver.mjs";
import {
  createThread,
  dropFiles,
  importEnded,
  lastProgress,
  openThread,
  summaryLine,
  until,
  watch,
  writeArchive,
} from "./pst_support.mjs";
import { query } from "./shell_page.mjs";

const MESSAGES = 4000;
const KILL_AFTER = 300;

const sqlite = (file, sql) => execFileSync("sqlite3", ["-bail", file, sql]).toString().trim();

test("a kill mid-import keeps a sound database with every message the page saw imported", async (t) => {
  const home = tempDataHome();
  const archive = await writeArchive(join(tempDataHome(), "big.pst"), {
    messages: MESSAGES,
    folders: 5,
    bodyBytes: 1000,
  });

  const first = await launch({ dataHome: home });
  let seen, dropping;
  try {
    await createThread(first, "Killed estate");
    await watch(first);
    // The drag source lingers a moment after the drop, while the import already runs.
    dropping = dropFiles(archive);
    // The last summary that reached the page, read just before the kill.
    seen = await until(
      () => lastProgress(first),
      (last) => last !== null && last.imported >= KILL_AFTER,
      { timeout: 60_000, every: 5, what: "the import's progress" },
    );
  } finally {
    await first.kill();
  }
  await dropping;

  const file = join(home, "local.orlenby.desktop", "orlenby.sqlite3");
  assert.equal(sqlite(file, "PRAGMA integrity_check;"), "ok");
  assert.equal(sqlite(file, "PRAGMA foreign_key_check;"), "");
  const stored = Number(sqlite(file, "SELECT count(*) FROM emails;"));
  t.diagnostic(`killed with ${seen.imported} imported as the page last saw, ${stored} stored`);
  assert.ok(stored >= seen.imported, `${stored} stored, the page saw ${seen.imported} imported`);
  assert.ok(stored < MESSAGES, `the kill came before the import ended (${stored} stored)`);
  // Message i has 1 + i % 3 recipients and, when i % 4 is 0, one attachment: no message is
  // stored without all of its rows.
  const incomplete = sqlite(
    file,
    `SELECT count(*) FROM (
       SELECT CAST(substr(e.subject, -5) AS INTEGER) AS i,
              (SELECT count(*) FROM email_recipients r WHERE r.email_id = e.id) AS recipients,
              (SELECT count(*) FROM attachments a WHERE a.email_id = e.id) AS attachments
       FROM emails e)
     WHERE recipients != 1 + i % 3 OR attachments != (i % 4 = 0);`,
  );
  assert.equal(incomplete, "0");

  const second = await launch({ dataHome: home });
  try {
    await openThread(second, "Killed estate");
    const count = await query(second, "SELECT count(*) AS n FROM emails");
    assert.equal(count[0].n, stored);
    await watch(second);
    await dropFiles(archive);
    const ended = await importEnded(second, "the import after the restart", 120_000);
    assert.equal(
      ended.panel.status,
      summaryLine({ imported: MESSAGES - stored, duplicates: stored, failed: 0, skipped: 0 }),
    );
    assert.equal(ended.emailsHeading, `Source emails (${MESSAGES})`);
  } finally {
    await second.close();
  }
});
