// Benchmark of the working page in the real window: imports a generated 10,000-message
// mbox into a fresh thread through the file chooser and reports messages per second and the
// page's peak memory; then, in the same page, runs the e-mail parser's own worker over the
// same messages as the ceiling of the import, and a replica of the import's steps (worker
// per message, digest, database round trip) to show where the time goes, and what ended
// workers alone leave in the page's memory; then runs the same import through a page built
// to show the archive's rows only every 500th row, for what drawing each row costs; finally
// opens a thread of 100,000 stored e-mails and reports the time until its list is on screen.
// Reports figures; asserts nothing.
//
//   node bench/mail_import.bench.mjs            (starts a virtual display when there is none)
//   BENCH_MESSAGES=2000 BENCH_LARGE=20000 BENCH_PARTS=import,open ...   smaller or partial runs
//   BENCH_REPLICA=n   messages run through the replica of the import's steps (default 2,000)
//   BENCH_COMPOSITING=0   draw the page without accelerated compositing (see below)
//   BENCH_ROWS_PER_PUBLISH=n   rows the second import's page gathers before it shows them
//                              (default 500; 0 skips that import and the build it needs)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { parserWorkerScript } from "./builtPage.mjs";
import { ensureDisplay } from "./virtualDisplay.mjs";

ensureDisplay();
const root = join(dirname(fileURLToPath(import.meta.url)), "..");
process.chdir(root);

// The page draws as the application sets it up (on the CPU where GL is a software
// rasteriser, as under Xvfb). BENCH_COMPOSITING=0 turns accelerated compositing off, for
// a comparison with a page that paints without it.
const compositing = process.env.BENCH_COMPOSITING !== "0";
if (!compositing) process.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";

const { launch, tempDataHome } = await import("../tests/e2e/driver.mjs");
const { writeMbox } = await import("./mboxCorpus.mjs");

const MESSAGES = Number(process.env.BENCH_MESSAGES ?? 10_000);
const LARGE = Number(process.env.BENCH_LARGE ?? 100_000);
const REPLICA = Math.min(MESSAGES, Number(process.env.BENCH_REPLICA ?? 2_000));
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const log = (...parts) => console.error(`[${new Date().toISOString().slice(11, 19)}]`, ...parts);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the window -------------------------------------------------------------------------

async function start(dataHome, binary = undefined) {
  const app = await launch({ dataHome, binary });
  await app.request("POST", "/timeouts", { script: 3_600_000 });
  return app;
}

async function find(app, using, value) {
  return (await app.request("POST", "/element", { using, value }))[ELEMENT];
}

/** Polls `body` in the page until it answers a truthy value. */
async function until(app, body, { timeoutMs = 30_000, everyMs = 50, args = [] } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const { value, error } = await app.run(body, ...args);
    if (error) throw new Error(error);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for: ${body}`);
    await sleep(everyMs);
  }
}

const buttonNamed = (name) => `//button[normalize-space(.)=${JSON.stringify(name)}]`;

async function createThread(app, name) {
  await until(app, "return !!document.getElementById('thread-name');");
  const field = await find(app, "css selector", "#thread-name");
  await app.request("POST", `/element/${field}/clear`, {});
  await app.request("POST", `/element/${field}/value`, { text: name });
  await app.request("POST", `/element/${await find(app, "xpath", buttonNamed("Create thread"))}/click`, {});
  await until(
    app,
    `const heading = [...document.querySelectorAll("h2, h3")].some((h) => h.textContent === args[0]);
     const chooser = document.getElementById("email-files");
     return heading && chooser && !chooser.disabled;`,
    { args: [name] },
  );
}

// ---- the page's process and its memory --------------------------------------------------

function processes() {
  const list = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      list.push({ pid: Number(pid), ppid, comm });
    } catch {
      // gone meanwhile
    }
  }
  return list;
}

// The application started for `dataHome` (other runs may share the machine) and the web
// process among its descendants.
function appProcesses(dataHome) {
  const all = processes();
  const app = all.find((p) => {
    if (p.comm !== "quillmarsh") return false;
    try {
      return readFileSync(`/proc/${p.pid}/environ`, "utf8").split("\0").includes(`XDG_DATA_HOME=${dataHome}`);
    } catch {
      return false;
    }
  });
  if (!app) throw new Error("cannot find the application's process");
  const descendants = [];
  const walk = (pid) => {
    for (const child of all.filter((p) => p.ppid === pid)) {
      descendants.push(child);
      walk(child.pid);
    }
  };
  walk(app.pid);
  const web = descendants.find((p) => p.comm.startsWith("WebKitWebProces"));
  if (!web) throw new Error("cannot find the page's WebKitWebProcess");
  return { app: app.pid, web: web.pid };
}

function statusKb(pid, key) {
  const match = new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return match ? Number(match[1]) : NaN;
}

/** Samples the resident set of a process every 100 ms; `stop` answers the peak in kB. */
function sampleRss(pid) {
  let peak = 0;
  const samples = [];
  const started = Date.now();
  const timer = setInterval(() => {
    try {
      const rss = statusKb(pid, "VmRSS");
      peak = Math.max(peak, rss);
      samples.push([Date.now() - started, rss]);
    } catch {
      // the process ended
    }
  }, 100);
  return {
    stop() {
      clearInterval(timer);
      // The resident set at each tenth of the run, to tell growth from a plateau.
      const tenths = [];
      for (let i = 1; i <= 10 && samples.length; i++) {
        tenths.push(samples[Math.min(samples.length - 1, Math.floor((i * samples.length) / 10) - 1)][1]);
      }
      return { peakKb: peak, samples: samples.length, tenths };
    },
  };
}

// The built worker script of the e-mail parser, as the page asks for it.
const workerAsset = () => `/assets/${parserWorkerScript()}`;

const PARTS = new Set((process.env.BENCH_PARTS ?? "import,open").split(","));
// The same import once more, through a page that shows the archive's rows only every
// ROWS_PER_PUBLISH rows: what drawing each row as it comes costs the import. 0 or 1: not run.
const ROWS_PER_PUBLISH = Number(process.env.BENCH_ROWS_PER_PUBLISH ?? 500);

// Builds that page into an executable in a build folder of its own (the application's own
// build stays as it is); answers the executable's path.
function buildGatheringApp() {
  const folder = join(root, "build", `bench-rows-${ROWS_PER_PUBLISH}`);
  log(`building the page that shows rows every ${ROWS_PER_PUBLISH} in ${folder}`);
  const quiet = { stdio: ["ignore", "ignore", "inherit"] };
  execFileSync("cmake", ["-S", root, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
    "-DQUILLMARSH_BENCH=OFF", `-DQUILLMARSH_DIST_DIR=${join(folder, "dist")}`,
    `-DQUILLMARSH_BENCH_ROWS_PER_PUBLISH=${ROWS_PER_PUBLISH}`], quiet);
  execFileSync("cmake", ["--build", folder, "--target", "quillmarsh"], quiet);
  return join(folder, "src", "quillmarsh");
}
const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
const ms = (x) => `${x.toFixed(1)} ms`;
const rate = (n, msTotal) => (n / msTotal) * 1000;
const kb = (k) => `${(k / 1024).toFixed(0)} MiB`;
const summary = [];
const work = mkdtempSync(join(tmpdir(), "quillmarsh-bench-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));

// ---- 1 and 2. the corpus; the import through the window, then the parser alone in the
// same page

// Imports the mbox at `mboxPath` into the open thread through the chooser, measuring it as it
// goes; answers the figures.
async function runImport(app, pids, mboxPath) {
  // Where the import's time goes, measured in the page around the platform calls the import
  // makes, with nothing of the application changed: each worker from construction to its
  // first reply and from the post of its file to that reply, each digest, each bridge
  // message until its answer, each read of the file's stream. What remains of the import's
  // time is the page's own script work (splitting, the hash input, publishing and rendering
  // the results).
  const probes = await app.run(`
    const p = (window.__probe = { worker: [0, 0], posted: [0, 0], digest: [0, 0], bridge: [0, 0], read: [0, 0, 0], bridgeWrapped: false });
    const add = (slot, t, bytes) => { slot[0]++; slot[1] += performance.now() - t; if (bytes !== undefined) slot[2] += bytes; };
    const RealWorker = window.Worker;
    window.Worker = class extends RealWorker {
      constructor(...rest) {
        super(...rest);
        const t = performance.now();
        this.addEventListener("message", () => add(p.worker, t), { once: true });
      }
      postMessage(...rest) {
        const t = performance.now();
        this.addEventListener("message", () => add(p.posted, t), { once: true });
        return super.postMessage(...rest);
      }
    };
    const digest = SubtleCrypto.prototype.digest;
    SubtleCrypto.prototype.digest = function (...rest) {
      const t = performance.now();
      return digest.apply(this, rest).then((value) => { add(p.digest, t); return value; });
    };
    const read = ReadableStreamDefaultReader.prototype.read;
    ReadableStreamDefaultReader.prototype.read = function (...rest) {
      const t = performance.now();
      return read.apply(this, rest).then((result) => { add(p.read, t, result.value?.length ?? 0); return result; });
    };
    try {
      const channel = window.webkit.messageHandlers.quillmarsh;
      const post = channel.postMessage;
      const wrapped = function (...rest) {
        const t = performance.now();
        return post.apply(this, rest).then((value) => { add(p.bridge, t); return value; });
      };
      channel.postMessage = wrapped;
      p.bridgeWrapped = channel.postMessage === wrapped;
    } catch {
      // the bridge's channel cannot be wrapped; its share stays in the remainder
    }
    return p.bridgeWrapped;`);
  if (probes.error) throw new Error(probes.error);

  // One re-render of the whole page, started by typing into the thread name field (the shell
  // re-renders the workspace with every result row): before the import and after it.
  const renderOnce = `
    const field = document.getElementById("thread-name");
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const macrotask = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
    const times = [];
    for (let i = 0; i < 7; i++) {
      await macrotask();
      const t = performance.now();
      setValue.call(field, field.value + (i % 2 ? "" : " "));
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await macrotask();
      times.push(performance.now() - t);
      setValue.call(field, field.value.trimEnd());
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }
    times.sort((a, b) => a - b);
    return { median: times[3], rows: document.querySelectorAll("section li").length };`;
  const renderBefore = (await app.run(renderOnce)).value;

  // Timestamps taken in the page: the chooser's change event, every 500 finished rows of the
  // status line, the last row, and the moment the page is no longer busy.
  const watch = await app.run(`
    const b = (window.__bench = { start: null, marks: [], done: null, idle: null, counts: null });
    const total = args[0];
    document.addEventListener("change", (event) => {
      if (event.target.id === "email-files" && b.start === null) b.start = performance.now();
    }, true);
    const pattern = /(\\d+) imported · (\\d+) duplicates · (\\d+) errors/;
    let line = null;
    const findLine = () => {
      // The innermost element holding the counts, however the text is cut into nodes.
      const path = "//*[contains(., ' imported · ') and not(*[contains(., ' imported · ')])]";
      return document.evaluate(path, document.body, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    };
    // Marks every 500 rows and at every tenth of the import, for the rate per tenth.
    const tenth = total / 10;
    const thresholds = [...new Set([
      ...Array.from({ length: Math.floor(total / 500) }, (_, i) => (i + 1) * 500),
      ...Array.from({ length: 10 }, (_, i) => Math.round((i + 1) * tenth)),
    ])].sort((x, y) => x - y);
    let nextIndex = 0;
    new MutationObserver(() => {
      if (b.start === null) return;
      if (!line || !line.isConnected) line = findLine();
      if (!line) return;
      const text = line.textContent;
      const m = pattern.exec(text);
      if (!m) return;
      const counts = { imported: +m[1], duplicates: +m[2], errors: +m[3] };
      const finished = counts.imported + counts.duplicates + counts.errors;
      const now = performance.now();
      while (nextIndex < thresholds.length && finished >= thresholds[nextIndex]) {
        b.marks.push([thresholds[nextIndex], now - b.start]);
        nextIndex++;
      }
      b.counts = counts;
      if (finished >= total && b.done === null) b.done = now - b.start;
      // Idle: the shell unlocks its chooser when the workspace is no longer busy.
      const unlocked = document.getElementById("email-files")?.disabled === false;
      if (b.done !== null && unlocked && b.idle === null) b.idle = now - b.start;
    }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ["disabled"] });
    return { heap: typeof performance.memory };`, MESSAGES);
  if (watch.error) throw new Error(watch.error);

  const chooser = await find(app, "css selector", "#email-files");
  const webBefore = statusKb(pids.web, "VmRSS");
  const webSampler = sampleRss(pids.web);
  const appSampler = sampleRss(pids.app);
  const wallStart = Date.now();
  log("choosing the mbox");
  await app.request("POST", `/element/${chooser}/value`, { text: mboxPath });
  let bench;
  let lastLog = Date.now();
  // The page's resident set when each tenth of the messages is finished (read by this poll,
  // so up to one poll late).
  const rssAtTenth = [];
  for (;;) {
    bench = (await app.run("return window.__bench;")).value;
    const finished = bench.counts ? bench.counts.imported + bench.counts.duplicates + bench.counts.errors : 0;
    while (rssAtTenth.length < 10 && finished >= Math.round(((rssAtTenth.length + 1) * MESSAGES) / 10)) {
      rssAtTenth.push(statusKb(pids.web, "VmRSS"));
      // Logged as taken, so that a long run that fails later still leaves its figures.
      log(`tenth ${rssAtTenth.length}: ${finished} finished, page RSS ${kb(rssAtTenth.at(-1))}`);
    }
    if (bench.idle !== null) break;
    if (Date.now() - lastLog > 15_000) {
      lastLog = Date.now();
      log(`import: ${JSON.stringify(bench.counts)} after ${((Date.now() - wallStart) / 1000).toFixed(0)} s`);
    }
    if (Date.now() - wallStart > 3_600_000) throw new Error("the import did not finish within an hour");
    await sleep(bench.done === null ? 250 : 50);
  }
  const webPeak = webSampler.stop();
  const appPeak = appSampler.stop();
  const webHwm = statusKb(pids.web, "VmHWM");
  const probe = (await app.run("return window.__probe;")).value;
  const renderAfter = (await app.run(renderOnce)).value;
  const jsHeap = (await app.run("return performance.memory ? { used: performance.memory.usedJSHeapSize, total: performance.memory.totalJSHeapSize } : null;")).value;
  log(`import done: ${JSON.stringify(bench.counts)} in ${s(bench.done)}`);
  return { bench, probe, webBefore, webPeak, appPeak, webHwm, rssAtTenth, renderBefore, renderAfter, jsHeap };
}

async function importBench() {
  const mboxPath = join(work, "bench.mbox");
  log(`writing ${MESSAGES} messages to ${mboxPath}`);
  const corpus = writeMbox(mboxPath, { count: MESSAGES });

  const gatheringApp = ROWS_PER_PUBLISH > 1 ? buildGatheringApp() : null;

  const importHome = tempDataHome();
  const app = await start(importHome);
  const pids = appProcesses(importHome);
  await createThread(app, "Benchmark import");

  const { bench, probe, webBefore, webPeak, appPeak, webHwm, rssAtTenth, renderBefore, renderAfter, jsHeap } =
    await runImport(app, pids, mboxPath);

  // The parser alone: the built worker script, started once, asked for each message in turn,
  // fed the same bytes the splitter hands over (read from the same file through a chooser of
  // the benchmark's own, outside the application's markup).
  const workerUrl = workerAsset();
  await app.run(`const input = document.createElement("input");
    input.type = "file"; input.id = "bench-mbox"; document.body.append(input); return true;`);
  await app.request("POST", `/element/${await find(app, "css selector", "#bench-mbox")}/value`, { text: mboxPath });

  const pagePrelude = `
    const file = document.getElementById("bench-mbox").files[0];
    const [url, ranges] = args;
    const ask = (worker, request) => new Promise((resolve, reject) => {
      worker.onmessage = (event) => resolve(event.data);
      worker.onerror = (event) => reject(new Error("worker failed: " + (event.message || "no message")));
      worker.postMessage(request);
    });
    const request = (i, bytes) => ({ id: crypto.randomUUID(), file: { name: "bench.mbox / message " + (i + 1) + ".eml", bytes } });
    const slice = async (i) => new Uint8Array(await file.slice(ranges[i][0], ranges[i][1]).arrayBuffer());`;

  log(`parser alone: ${workerUrl}`);
  const ceilingRun = await app.run(
    `${pagePrelude}
    const worker = new Worker(url, { type: "module" });
    let t = performance.now();
    const first = await ask(worker, request(0, await slice(0)));  // loads the module
    const warm = performance.now() - t;
    let read = 0, parse = 0, parsed = first.email ? 1 : 0, failed = first.email ? 0 : 1, firstError = first.error ?? null;
    for (let i = 1; i < ranges.length; i++) {
      t = performance.now();
      const bytes = await slice(i);
      read += performance.now() - t;
      t = performance.now();
      const reply = await ask(worker, request(i, bytes));
      parse += performance.now() - t;
      if (reply.email) parsed++; else { failed++; firstError ??= reply.error; }
    }
    worker.terminate();
    return { warm, read, parse, parsed, failed, firstError, count: ranges.length - 1 };`,
    workerAsset(),
    // At most 10,000 messages: one script call must answer within the driver's five minutes.
    corpus.ranges.slice(0, 10_001),
  );
  if (ceilingRun.error) throw new Error(ceilingRun.error);
  const ceiling = ceilingRun.value;

  // A replica of the import's steps over the first messages, each timed on its own: reading
  // the message, a new worker per message (start and parse), the digests of the hash input
  // and the attachments, and one database transaction of the same shape as the import's,
  // into a thread of its own.
  log(`replica of the import's steps over ${REPLICA} messages`);
  const settledRss = async () => {
    await sleep(2000);
    return statusKb(pids.web, "VmRSS");
  };
  const rssBeforeReplica = await settledRss();
  const replicaRun = await app.run(
    `${pagePrelude}
    const bridge = window.__QUILLMARSH__;
    const estate = crypto.randomUUID();
    const now = new Date().toISOString();
    await bridge.invoke("db_transaction", { statements: [{ sql: "INSERT INTO estates (id,name,created_at,updated_at) VALUES (?,?,?,?)", params: [estate, "Benchmark replica", now, now] }] });
    const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, "0")).join("");
    const sha = async (bytes) => hex(await crypto.subtle.digest("SHA-256", bytes));
    const phase = { read: 0, workerStart: 0, parse: 0, digest: 0, store: 0 };
    const encoder = new TextEncoder();
    let stored = 0, failed = 0, firstError = null;
    const warmWorker = new Worker(url, { type: "module" });
    await ask(warmWorker, request(0, await slice(0)));
    warmWorker.terminate();
    const count = Math.min(ranges.length, args[2]);
    const wall = performance.now();
    for (let i = 0; i < count; i++) {
      let t = performance.now();
      const bytes = await slice(i);
      phase.read += performance.now() - t;
      t = performance.now();
      const worker = new Worker(url, { type: "module" });
      // A tiny request first separates the worker's start from the message's parse.
      await ask(worker, { id: crypto.randomUUID(), file: { name: "x.eml", bytes: new Uint8Array() } });
      phase.workerStart += performance.now() - t;
      t = performance.now();
      const reply = await ask(worker, request(i, bytes));
      worker.terminate();
      phase.parse += performance.now() - t;
      if (!reply.email) { failed++; firstError ??= reply.error; continue; }
      const email = reply.email;
      t = performance.now();
      const attachmentHashes = [];
      for (const a of email.attachments) attachmentHashes.push(await sha(a.bytes ?? new Uint8Array()));
      const input = JSON.stringify({ version: 1, messageId: email.internetMessageId ?? null, sender: email.sender.address,
        inReplyTo: email.inReplyTo ?? null, references: email.references ?? [], to: email.to.map((a) => a.address).sort(),
        cc: email.cc.map((a) => a.address).sort(), bcc: (email.bcc ?? []).map((a) => a.address).sort(),
        sentAt: email.sentAt ?? null, subject: email.subject ?? "", body: (email.bodyText ?? "").trim(), html: (email.bodyHtml ?? "").trim(),
        attachments: email.attachments.map((a, k) => [a.filename, a.mimeType ?? null, attachmentHashes[k]]).sort() });
      const importHash = await sha(encoder.encode(input));
      phase.digest += performance.now() - t;
      t = performance.now();
      const id = crypto.randomUUID();
      const statements = [{
        sql: "INSERT INTO emails (id,estate_id,internet_message_id,in_reply_to,sender_email,sender_name,subject,normalized_subject,sent_at,body_text,body_html,original_filename,import_hash,imported_at,references_json) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(estate_id,import_hash) DO NOTHING",
        params: [id, estate, email.internetMessageId ?? null, email.inReplyTo ?? null, email.sender.address, email.sender.displayName ?? null,
          email.subject ?? null, (email.subject ?? "").toLowerCase(), email.sentAt ?? null, email.bodyText ?? null, email.bodyHtml ?? null,
          email.originalFilename, importHash, new Date().toISOString(), JSON.stringify(email.references ?? [])],
      }];
      for (const [type, list] of [["TO", email.to], ["CC", email.cc], ["BCC", email.bcc ?? []]]) {
        for (const a of list) statements.push({
          sql: "INSERT INTO email_recipients (id,email_id,recipient_type,email_address,display_name) SELECT ?,?,?,?,? WHERE EXISTS (SELECT 1 FROM emails WHERE id = ?)",
          params: [crypto.randomUUID(), id, type, a.address, a.displayName ?? null, id] });
      }
      email.attachments.forEach((a, k) => statements.push({
        sql: "INSERT INTO attachments (id,email_id,filename,mime_type,size_bytes,content_hash) SELECT ?,?,?,?,?,? WHERE EXISTS (SELECT 1 FROM emails WHERE id = ?)",
        params: [crypto.randomUUID(), id, a.filename, a.mimeType ?? null, a.sizeBytes ?? null, attachmentHashes[k], id] }));
      await bridge.invoke("db_transaction", { statements });
      phase.store += performance.now() - t;
      stored++;
    }
    const total = performance.now() - wall;
    // The smallest write transaction against a read, to tell the write path's own cost apart.
    const median = async (call) => {
      const times = [];
      for (let i = 0; i < 51; i++) { const t = performance.now(); await call(i); times.push(performance.now() - t); }
      return times.sort((a, b) => a - b)[25];
    };
    const oneWrite = await median((i) => bridge.invoke("db_transaction", { statements: [{ sql: "UPDATE estates SET updated_at = ? WHERE id = ?", params: [String(i), estate] }] }));
    const oneRead = await median((i) => bridge.invoke("db_query", { statement: { sql: "SELECT ? AS n", params: [i] } }));
    let synchronous;
    try {
      const [row] = await bridge.invoke("db_query", { statement: { sql: "PRAGMA synchronous", params: [] } });
      synchronous = JSON.stringify(row);
    } catch (refusal) {
      synchronous = "not readable: " + refusal;
    }
    await bridge.invoke("db_transaction", { statements: [{ sql: "DELETE FROM estates WHERE id = ?", params: [estate] }] });
    return { phase, total, count, stored, failed, firstError, oneWrite, oneRead, synchronous };`,
    workerUrl,
    corpus.ranges,
    REPLICA,
  );
  if (replicaRun.error) throw new Error(replicaRun.error);
  const replica = replicaRun.value;
  const rssAfterReplica = await settledRss();

  // What ended parser workers alone leave in the page's memory: as many workers as the
  // replica ran, one after the other, each started, asked for one message and ended, with
  // nothing hashed, stored or drawn; the page's resident set after each half.
  log(`${REPLICA} parser workers started and ended, nothing else done`);
  const workerHalf = `${pagePrelude}
    const [, , from, to] = args;
    for (let i = from; i < to; i++) {
      const worker = new Worker(url, { type: "module" });
      await ask(worker, request(i, await slice(i)));
      worker.terminate();
    }
    return true;`;
  const rssWorkers = [rssAfterReplica];
  for (const [from, to] of [[0, Math.floor(REPLICA / 2)], [Math.floor(REPLICA / 2), REPLICA]]) {
    const run = await app.run(workerHalf, workerUrl, corpus.ranges.slice(0, REPLICA), from, to);
    if (run.error) throw new Error(run.error);
    rssWorkers.push(await settledRss());
  }

  // What the result rows alone hold and cost: as many list entries of the same text again,
  // added straight to the page (no React), with the page's memory before and after; then the
  // time to add one more entry and lay the page out, with those rows on the page and without.
  log(`${MESSAGES} plain list entries`);
  const layoutOne = `
    const list = document.getElementById("bench-rows");
    const times = [];
    for (let i = 0; i < 21; i++) {
      const t = performance.now();
      const li = document.createElement("li");
      li.textContent = "bench.mbox / message " + i + ".eml: imported";
      list.append(li);
      document.body.offsetHeight;
      times.push(performance.now() - t);
      li.remove();
      document.body.offsetHeight;
    }
    return times.sort((a, b) => a - b)[10];`;
  const addRows = await app.run(`
    const ul = document.createElement("ul");
    ul.id = "bench-rows";
    document.querySelector("section").append(ul);
    document.body.offsetHeight;
    ${layoutOne.replace("return", "const empty =")}
    for (let i = 0; i < args[0]; i++) {
      const li = document.createElement("li");
      li.textContent = "bench.mbox / message " + (i + 1) + ".eml: imported";
      ul.append(li);
    }
    document.body.offsetHeight;
    return empty;`, MESSAGES);
  if (addRows.error) throw new Error(addRows.error);
  const rssWithRows = await settledRss();
  const layoutFull = (await app.run(layoutOne)).value;
  const layoutNone = addRows.value;
  await app.close();

  let gathered = null;
  if (gatheringApp) {
    log(`the same import through the page that shows rows every ${ROWS_PER_PUBLISH}`);
    const home = tempDataHome();
    const other = await start(home, gatheringApp);
    await createThread(other, "Benchmark import");
    gathered = await runImport(other, appProcesses(home), mboxPath);
    await other.close();
  }

  const importMs = bench.done;
  const importRate = rate(MESSAGES, importMs);
  const ceilingRate = rate(ceiling.count, ceiling.parse);
  const k = corpus.kinds;
  console.log(`web view: accelerated compositing ${compositing ? "as by default" : "off (WEBKIT_DISABLE_COMPOSITING_MODE=1)"}`);
  console.log(`corpus: ${MESSAGES} messages, ${mib(corpus.bytes)} (${k.plain} plain, ${k.alternative} text+HTML, ` +
    `${k.attachment} text+HTML+base64 attachment; ${corpus.smallest}–${corpus.largest} bytes each)`);
  console.log(`import through the window: ${JSON.stringify(bench.counts)} in ${s(importMs)} = ` +
    `${importRate.toFixed(0)} messages/s (to idle, with the list reload: ${s(bench.idle)})`);
  const marks = bench.marks.filter(([n]) => n % 500 === 0).map(([n, at], i, all) => {
    const [n0, at0] = i === 0 ? [0, 0] : all[i - 1];
    return `${n}: ${rate(n - n0, at - at0).toFixed(0)}/s`;
  });
  console.log(`  rate per 500 rows: ${marks.join(", ")}`);
  const markAt = (n) => bench.marks.find(([m]) => m === n)?.[1];
  const tenth = Math.round(MESSAGES / 10);
  const firstRate = rate(tenth, markAt(tenth));
  const lastRate = rate(MESSAGES - Math.round((9 * MESSAGES) / 10), markAt(MESSAGES) - markAt(Math.round((9 * MESSAGES) / 10)));
  console.log(`  rate over the first tenth ${firstRate.toFixed(1)}/s, over the last tenth ${lastRate.toFixed(1)}/s, ` +
    `last / first ${(lastRate / firstRate).toFixed(2)}`);
  const half = rssAtTenth.length === 10 ? (rssAtTenth[9] - rssAtTenth[4]) / 1024 / ((MESSAGES / 2) / 1000) : NaN;
  console.log(`  page RSS when each tenth of the messages was finished: ${rssAtTenth.map((k) => (k / 1024).toFixed(0)).join(", ")} MiB ` +
    `(before: ${kb(webBefore)}); growth over the second half ${half.toFixed(2)} MiB per 1,000 messages`);
  if (gathered) {
    const gatheredRate = rate(MESSAGES, gathered.bench.done);
    const tenths = gathered.rssAtTenth;
    const gatheredHalf = tenths.length === 10 ? (tenths[9] - tenths[4]) / 1024 / ((MESSAGES / 2) / 1000) : NaN;
    console.log(`  the same import, rows shown only every ${ROWS_PER_PUBLISH}: ${JSON.stringify(gathered.bench.counts)} in ` +
      `${s(gathered.bench.done)} = ${gatheredRate.toFixed(0)} messages/s; rows drawn as they arrive / rows every ` +
      `${ROWS_PER_PUBLISH}: ${(importRate / gatheredRate).toFixed(3)}`);
    console.log(`    its page RSS when each tenth was finished: ${tenths.map((k) => (k / 1024).toFixed(0)).join(", ")} MiB ` +
      `(before: ${kb(gathered.webBefore)}); growth over the second half ${gatheredHalf.toFixed(2)} MiB per 1,000 messages`);
    summary.push(`rows drawn / rows every ${ROWS_PER_PUBLISH} ${(importRate / gatheredRate).toFixed(2)}`);
  }
  console.log(`page memory (WebKitWebProcess RSS): ${kb(webBefore)} before, peak ${kb(webPeak.peakKb)} sampled ` +
    `every 100 ms (${webPeak.samples} samples), high-water mark ${kb(webHwm)}; application process peak ${kb(appPeak.peakKb)}; ` +
    `page RSS at each tenth of the import: ${webPeak.tenths.map((k) => (k / 1024).toFixed(0)).join(", ")} MiB; ` +
    `JS heap: ${jsHeap ? `${mib(jsHeap.used)} used of ${mib(jsHeap.total)}` : "performance.memory not available"}`);
  console.log(`parser alone (${workerUrl}, one worker, same page, same bytes): ${ceiling.parsed} parsed, ${ceiling.failed} refused` +
    `${ceiling.firstError ? ` (first: ${ceiling.firstError})` : ""}; ${ceilingRate.toFixed(0)} messages/s ` +
    `(${ms(ceiling.parse / ceiling.count)} each; reading the slices ${ms(ceiling.read)} in all; first request with module load ${ms(ceiling.warm)})`);
  const per = (slot) => ms(slot[1] / MESSAGES);
  const measured = probe.worker[1] + probe.digest[1] + probe.bridge[1] + probe.read[1];
  console.log(`  where the import's time goes, per message: worker construction to reply ${per(probe.worker)} (${probe.worker[0]} workers), ` +
    `of which from the file's post to the reply ${per(probe.posted)}, ` +
    `digests ${per(probe.digest)} (${probe.digest[0]} calls), ` +
    (probe.bridgeWrapped ? `bridge round trips ${per(probe.bridge)} (${probe.bridge[0]} commands), ` : "bridge not measurable, ") +
    `stream reads ${per(probe.read)} (${probe.read[0]} chunks of ${mib(probe.read[2] / Math.max(1, probe.read[0]))} average); ` +
    `page script outside these waits (splitting, hash input, publishing, rendering) ${ms((importMs - measured) / MESSAGES)}`);
  console.log(`  one re-render of the page: ${ms(renderBefore.median)} with ${renderBefore.rows} list entries before the import, ` +
    `${ms(renderAfter.median)} with ${renderAfter.rows} after it; at one such re-render per stored message, ` +
    `rendering would cost about ${s(((renderAfter.median - renderBefore.median) * MESSAGES) / 2 + renderBefore.median * MESSAGES)} over this import`);
  console.log(`import / ceiling: ${(importRate / ceilingRate).toFixed(3)}`);
  const p = replica.phase;
  const each = (x) => ms(x / replica.count);
  console.log(`replica of the import's steps, no rendering (${replica.count} messages, ${replica.stored} stored): ` +
    `${rate(replica.count, replica.total).toFixed(0)} messages/s; per message: read ${each(p.read)}, worker start ${each(p.workerStart)}, ` +
    `parse ${each(p.parse)}, digests ${each(p.digest)}, database transaction ${each(p.store)}`);
  const perMessage = (before, after, n) => `${(((after - before) / n) * 1).toFixed(1)} KiB`;
  console.log(`  page memory per message, settled: replica's worker, digest and store ${perMessage(rssBeforeReplica, rssAfterReplica, replica.count)} ` +
    `(${kb(rssBeforeReplica)} to ${kb(rssAfterReplica)}), one plain list entry of a result's text ${perMessage(rssWorkers[2], rssWithRows, MESSAGES)} ` +
    `(to ${kb(rssWithRows)}); adding one entry and laying the page out: ${ms(layoutNone)} beside an empty list, ` +
    `${ms(layoutFull)} beside ${MESSAGES} entries (with the import's ${MESSAGES} rows on the page in both)`);
  const halfWorkers = Math.floor(REPLICA / 2);
  console.log(`  page memory per ended parser worker, nothing else done: ` +
    `${perMessage(rssWorkers[0], rssWorkers[1], halfWorkers)} over the first ${halfWorkers} workers, ` +
    `${perMessage(rssWorkers[1], rssWorkers[2], REPLICA - halfWorkers)} over the next ${REPLICA - halfWorkers} ` +
    `(${rssWorkers.map(kb).join(" to ")})`);
  console.log(`  a one-row write transaction takes ${ms(replica.oneWrite)} (median), a one-row query ${ms(replica.oneRead)}: ` +
    `the difference is the write path: transaction and commit (PRAGMA synchronous: ${replica.synchronous}; 0 off, 1 normal, 2 full)`);
  summary.push(`import ${importRate.toFixed(0)} msg/s`, `last/first tenth ${(lastRate / firstRate).toFixed(2)}`,
    `second-half RSS growth ${half.toFixed(2)} MiB/1000 msg`, `parser ceiling ${ceilingRate.toFixed(0)} msg/s`,
    `ratio ${(importRate / ceilingRate).toFixed(2)}`, `page peak RSS ${kb(Math.max(webPeak.peakKb, webHwm))}`);
}

// ---- 3. a thread of many stored e-mails --------------------------------------------------

async function openBench() {
  const largeHome = tempDataHome();
  let app = await start(largeHome);
  await createThread(app, "Small thread");
  await createThread(app, "Large thread");
  await app.close();

  const database = join(largeHome, "local.orlenby.desktop", "orlenby.sqlite3");
  const base = "the executor confirmed the valuation and the survey report is attached please review ";
  const words = base.repeat(Math.ceil(3600 / base.length)).slice(0, 3600);
  log(`writing ${LARGE} e-mails into ${database}`);
  const seedSql = join(work, "large.sql");
  writeFileSync(
    seedSql,
    `BEGIN;
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${LARGE})
     INSERT INTO emails (id,estate_id,internet_message_id,sender_email,sender_name,subject,normalized_subject,
                         sent_at,body_text,original_filename,import_hash,imported_at,references_json)
     SELECT printf('%08x-0000-4000-8000-%012x', i, i),
            (SELECT id FROM estates WHERE name = 'Large thread'),
            printf('<large-%d@quillmarsh.test>', i),
            printf('sender%d@example.com', i % 250), 'Sender ' || (i % 250),
            printf('Valuation report %d', i), printf('valuation report %d', i),
            CASE WHEN i % 50 = 0 THEN NULL
                 ELSE strftime('%Y-%m-%dT%H:%M:%S.000Z', 1546300800 + (i * 7919) % 189216000, 'unixepoch') END,
            substr('${words}', 1 + i % 500, 1000 + i % 2000),
            printf('archive.mbox / message %d.eml', i), printf('%064x', i), '2026-01-01T00:00:00.000Z', '[]'
     FROM n;
     COMMIT;`,
  );
  const t = Date.now();
  execFileSync("sqlite3", [database, `.read ${seedSql}`]);
  const seedSeconds = (Date.now() - t) / 1000;
  const databaseBytes = Number(execFileSync("stat", ["-c", "%s", database]).toString());

  app = await start(largeHome);
  const largePids = appProcesses(largeHome);
  await until(app, `return !!document.evaluate(args[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;`, {
    args: [buttonNamed("Large thread")],
  });
  const rssBeforeOpen = statusKb(largePids.web, "VmRSS");

  // Times one click on a thread button until that thread's heading and list are on the page,
  // in the page's own clock: from the click event to the mutation that completes the list, and
  // to the first animation frame after it.
  async function openThread(name, count) {
    const armed = await app.run(
      `const [count] = args;
       const o = (window.__open = { click: null, shown: null, frame: null });
       document.addEventListener("click", () => { o.click ??= performance.now(); }, { capture: true, once: true });
       const heading = "Source emails (" + count + ")";
       const rows = Math.min(100, count);
       const observer = new MutationObserver(() => {
         if (o.click === null || o.shown !== null) return;
         const h = [...document.querySelectorAll("h2, h3")].some((e) => e.textContent === heading);
         if (!h || document.querySelectorAll(".email-list button").length !== rows) return;
         o.shown = performance.now();
         observer.disconnect();
         requestAnimationFrame(() => setTimeout(() => { o.frame = performance.now(); }, 0));
       });
       observer.observe(document.body, { childList: true, subtree: true, characterData: true });
       return true;`,
      count,
    );
    if (armed.error) throw new Error(armed.error);
    const button = await find(app, "xpath", `//ul[contains(@class,'estate-list')]${buttonNamed(name)}`);
    const wall = Date.now();
    await app.request("POST", `/element/${button}/click`, {});
    const o = await until(app, "return window.__open.frame !== null && window.__open;", { timeoutMs: 120_000, everyMs: 20 });
    return { shown: o.shown - o.click, frame: o.frame - o.click, wall: Date.now() - wall };
  }

  const opens = [];
  for (let run = 0; run < 3; run++) {
    opens.push(await openThread("Large thread", LARGE));
    await openThread("Small thread", 0);
  }
  const rssAfterOpen = statusKb(largePids.web, "VmRSS");

  // The list query alone through the bridge, as the workspace sends it, with the size of its
  // answer; split into the database's own work (the same rows read and ordered, answered as
  // one aggregate row), the page's JSON.parse of an answer of that size, and the rest (writing
  // the answer on the native side and carrying it into the page).
  const query = await app.run(`
    const bridge = window.__QUILLMARSH__;
    const [estate] = await bridge.invoke("db_query", { statement: { sql: "SELECT id FROM estates WHERE name = 'Large thread'", params: [] } });
    const sql = "SELECT id, subject, sender_email AS senderEmail, sent_at AS sentAt FROM emails WHERE estate_id = ? ORDER BY sent_at DESC, id";
    const aggregate = "SELECT count(*) AS n, sum(length(id) + length(subject) + length(senderEmail) + length(sentAt)) AS chars FROM (" + sql + ")";
    const timed = async (statement) => {
      const t = performance.now();
      const rows = await bridge.invoke("db_query", { statement });
      return [performance.now() - t, rows];
    };
    const times = [], scans = [], parses = [];
    let rows;
    for (let i = 0; i < 3; i++) {
      let t;
      [t, rows] = await timed({ sql, params: [estate.id] });
      times.push(t);
      [t] = await timed({ sql: aggregate, params: [estate.id] });
      scans.push(t);
    }
    const text = JSON.stringify({ ok: true, value: rows });
    for (let i = 0; i < 3; i++) {
      const t = performance.now();
      JSON.parse(text);
      parses.push(performance.now() - t);
    }
    return { times, scans, parses, rows: rows.length, bytes: text.length };`);
  if (query.error) throw new Error(query.error);
  await app.close();

  console.log(`large thread: ${LARGE} e-mails written in ${seedSeconds.toFixed(1)} s, database ${mib(databaseBytes)}`);
  console.log(`open of the large thread, click to list on the page / to the next frame / WebDriver wall: ` +
    opens.map((o) => `${ms(o.shown)} / ${ms(o.frame)} / ${o.wall} ms`).join("; "));
  const q = query.value;
  const best = (list) => Math.min(...list);
  console.log(`  list query alone through the bridge: ${q.times.map(ms).join(", ")} for ${q.rows} rows, ` +
    `${mib(q.bytes)} as JSON; page RSS ${kb(rssBeforeOpen)} before opening, ${kb(rssAfterOpen)} after`);
  console.log(`  of the query's best ${ms(best(q.times))}: database scan and sort ${ms(best(q.scans))} ` +
    `(the same rows, one aggregate answered), JSON.parse in the page ${ms(best(q.parses))}, ` +
    `leaving ${ms(best(q.times) - best(q.scans) - best(q.parses))} for writing and carrying the answer; ` +
    `the rest of the open (${ms(best(opens.map((o) => o.frame)) - best(q.times))}) is the thread read and rendering`);
  const bestOpen = Math.min(...opens.map((o) => o.frame));
  summary.push(`open ${LARGE} e-mails ${ms(opens[0].frame)} first, ${ms(bestOpen)} best`);
}

try {
  if (PARTS.has("import")) await importBench();
  if (PARTS.has("open")) await openBench();
} catch (error) {
  if (/page crash or hang/.test(String(error))) {
    // Seen under Xvfb: the web process's compositor thread dies inside Mesa's software
    // rasteriser (swrast_dri.so in the kernel log) while the page repaints quickly.
    console.error(`the page crashed or hung (${error.message}); under Xvfb, check the kernel log ` +
      "for a segfault in swrast_dri.so" + (compositing ? "; without BENCH_COMPOSITING=1 it has not happened" : ""));
    process.exit(1);
  }
  throw error;
}
console.log(`SUMMARY mail_import: ${summary.join(", ")}`);
