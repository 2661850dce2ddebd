// Imports the mail files named on the command line into a new thread of a fresh data
// folder through the real window, then prints each result row and each stored e-mail's
// sender, date and subject, for checking real mail by eye. From the repository root:
//   xvfb-run -a -s "-screen 0 1920x1200x24" node tests/e2e/import_files.mjs FILE...
// (the application is build/src/quillmarsh unless QUILLMARSH_BIN names another).
import { resolve } from "node:path";

import { launch } from "./driver.mjs";
import { createThread, importFiles, query, waitForShell } from "./shell_page.mjs";

const files = process.argv.slice(2).map((file) => resolve(file));
if (files.length === 0) {
  console.error("usage: node tests/e2e/import_files.mjs FILE...");
  process.exit(2);
}

const app = await launch();
try {
  await waitForShell(app);
  await createThread(app, "Imported files");
  // An archive's row count is not known beforehand: one row is enough to wait for.
  const seen = await importFiles(app, files, { rows: 1, timeout: 24 * 3600 * 1000 });
  if (seen.error !== "") console.log(`Error line: ${seen.error}`);
  console.log("Results:");
  for (const row of seen.rows) console.log(`  ${row}`);
  console.log(seen.status?.trim() ?? "");
  const stored = await query(
    app,
    "select sender_email as sender, sent_at as date, subject from emails order by sent_at, id",
  );
  console.log(`Stored e-mails (${stored.length}):`);
  for (const email of stored) {
    console.log(`  ${email.sender}\t${email.date ?? "(no date)"}\t${email.subject ?? "(no subject)"}`);
  }
} finally {
  await app.close();
}
