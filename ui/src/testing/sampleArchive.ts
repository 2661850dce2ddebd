// A small generated Outlook archive for tests that import through the native walk: the
// repository's test tool writes it (an Inbox with a Projects sub-folder, Sent Items, five
// e-mails "Status report 0" to "Status report 4" and one appointment).

import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";

// __dirname for the same reason as in the native database's test access.
const REPO_ROOT = resolve(__dirname, "../../..");

/** Writes the sample archive to `path`. */
export function writeSampleArchive(path: string): void {
  const tool = join(REPO_ROOT, "build/tests/support/pst_tree/pst_sample_archive");
  if (!existsSync(tool)) {
    throw new Error(
      `The sample archive writer was not found at ${tool}. Build it first ` +
        "(cmake --build build --target pst_sample_archive).",
    );
  }
  execFileSync(tool, [path]);
}
