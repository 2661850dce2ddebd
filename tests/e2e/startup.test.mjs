// Failed starts of the real executable: each ends with exit code 101 and its one text on
// the standard error stream, and leaves no window behind.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { appBinary, tempDataHome } from "./driver.mjs";

function runApp(env) {
  return new Promise((done) => {
    const child = spawn(appBinary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill("SIGKILL"), 20_000);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      done({ code, signal, stderr });
    });
  });
}

// The application's own line; GTK and WebKit may add warnings of their own around it.
const lineOf = (stderr, start) => stderr.split("\n").find((line) => line.startsWith(start));

test("without a display the shell cannot be built", async () => {
  const { DISPLAY, WAYLAND_DISPLAY, ...env } = process.env;
  const run = await runApp({ ...env, XDG_DATA_HOME: tempDataHome() });
  assert.equal(run.code, 101);
  assert.match(lineOf(run.stderr, "Unable") ?? run.stderr,
    /^Unable to start the local application database or desktop runtime: cannot open display: ?$/);
});

test("a data folder that cannot be created fails the start-up hook with the file system's text", async () => {
  const home = tempDataHome();
  const blocker = join(home, "not-a-folder");
  writeFileSync(blocker, "");
  const run = await runApp({ ...process.env, XDG_DATA_HOME: blocker });
  assert.equal(run.code, 101);
  assert.equal(lineOf(run.stderr, "Failed"),
    "Failed to setup app: error encountered during setup hook: Not a directory (os error 20)");
});

test("without any data home the hook fails with the unknown-path text", async () => {
  const { XDG_DATA_HOME, HOME, ...env } = process.env;
  const run = await runApp(env);
  assert.equal(run.code, 101);
  assert.equal(lineOf(run.stderr, "Failed"), "Failed to setup app: error encountered during setup hook: unknown path");
});

test("a database of a newer schema fails the start and stays as it was", async () => {
  const home = tempDataHome();
  const folder = join(home, "local.orlenby.desktop");
  mkdirSync(folder, { recursive: true });
  const file = join(folder, "orlenby.sqlite3");
  execFileSync("sqlite3", [file, "create table future(x); insert into future values (7); pragma user_version = 3;"]);
  const run = await runApp({ ...process.env, XDG_DATA_HOME: home });
  assert.equal(run.code, 101);
  assert.equal(lineOf(run.stderr, "Failed"),
    "Failed to setup app: error encountered during setup hook: Query is not read-only");
  assert.equal(execFileSync("sqlite3", [file, "pragma user_version; select x from future;"]).toString(), "3\n7\n");
});
