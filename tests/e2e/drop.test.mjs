// Files dragged onto the window from another program arrive as the shell's drag events with
// their paths; the page itself never opens them.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";

import { launch, tempDataHome } from "./driver.mjs";

const dragSource = resolve(process.env.QUILLMARSH_DRAG_SOURCE ?? "build/tests/support/drag_source/drag_source");
const run = promisify(execFile);

let app;
before(async () => {
  app = await launch();
  await app.run(`
    window.dragLog = [];
    for (const name of ["drag-enter", "drag-leave", "drag-drop"]) {
      await window.__QUILLMARSH__.listen(name, (e) => window.dragLog.push([e.event, e.payload]));
    }`);
});
after(async () => app?.close());

const takeLog = async () => (await app.run("const log = window.dragLog; window.dragLog = []; return log;")).value;

test("a drop reports one enter and then the dropped paths", async () => {
  const folder = tempDataHome();
  const files = [join(folder, "archive one.pst"), join(folder, "été.pst")];
  for (const f of files) writeFileSync(f, "");
  await run(dragSource, ["600", "400", ...files], { timeout: 20_000 });
  assert.deepEqual(await takeLog(), [["drag-enter", { paths: [] }], ["drag-drop", { paths: files }]]);
  assert.equal(await app.url(), "quillmarsh://localhost/index.html");
});

test("a drag that leaves again reports one enter and one leave", async () => {
  const file = join(tempDataHome(), "a.pst");
  writeFileSync(file, "");
  await run(dragSource, ["--leave", "600", "400", file], { timeout: 20_000 });
  assert.deepEqual(await takeLog(), [["drag-enter", { paths: [] }], ["drag-leave", {}]]);
});
