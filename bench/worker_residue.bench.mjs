// Benchmark of what WebKit keeps in a page's process for every worker that a page starts and
// ends. First with no application code at all: a minimal page, served from loopback and shown
// in WebKitGTK's own MiniBrowser with the painting the application chooses under Xvfb, starts
// workers one after the other, asks each one question, ends it, and waits; the page's
// resident set is read from outside at each mark. Each form of worker runs in a fresh
// browser: a module worker ended by the page (the form the import uses), the same with its
// handlers and reference dropped first, a classic worker, a classic worker that ends itself
// with close() after its reply, and a classic worker from a blob: URL. The baseline sends
// the same number of questions to one worker that is never ended. Then, to set beside the
// import's growth per message, the application's built e-mail parser worker (dist/assets):
// one per message, posted one real message as the import posts it and ended as the import
// ends it once it has replied; its baseline asks one such worker, never ended, for the same
// message as many times. Between the halves and at the end, the page makes short-lived
// garbage and waits, so that its collector gets its chance. Reports figures; asserts nothing.
//
//   node bench/worker_residue.bench.mjs          (starts a virtual display when there is none)
//   BENCH_WORKERS=n   workers per half (default 2,000)
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { rssBytes, webProcesses } from "../tests/e2e/processes.mjs";
import { assetsDir, parserWorkerScript } from "./builtPage.mjs";
import { writeMbox } from "./mboxCorpus.mjs";
import { ensureDisplay } from "./virtualDisplay.mjs";

ensureDisplay();

const WORKERS = Number(process.env.BENCH_WORKERS ?? 2_000);
const log = (...parts) => console.error(`[${new Date().toISOString().slice(11, 19)}]`, ...parts);

function miniBrowser() {
  for (const dir of readdirSync("/usr/lib")) {
    const path = `/usr/lib/${dir}/webkit2gtk-4.1/MiniBrowser`;
    if (existsSync(path)) return path;
  }
  throw new Error("no MiniBrowser of WebKitGTK 4.1 (package libwebkit2gtk-4.1-0) found");
}

// ---- the page and its workers -------------------------------------------------------------

// The message the parser forms post: the first of the import benchmark's corpus, the bytes
// that the mbox splitter hands over for it.
function realMessage() {
  const folder = mkdtempSync(join(tmpdir(), "quillmarsh-residue-"));
  try {
    const corpus = writeMbox(join(folder, "one.mbox"), { count: 1 });
    const [from, to] = corpus.ranges[0];
    return readFileSync(corpus.path).subarray(from, to);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
const message = realMessage();
const parserUrl = `/assets/${parserWorkerScript()}`;

// Answers its one question; with `closes`, ends itself after the answer.
const workerScript = (closes) =>
  `self.onmessage = (event) => { self.postMessage({ id: event.data.id, length: event.data.bytes.length });${
    closes ? " self.close();" : ""
  } };`;

const page = `<!doctype html><meta charset="utf-8"><title>workers</title><body><script>
const q = new URLSearchParams(location.search);
const form = q.get("form"), count = Number(q.get("count"));
const mark = (label) => fetch("/mark?label=" + encodeURIComponent(label));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const parser = form === "parser" || form === "parser-kept";
const bytes = new TextEncoder().encode("From: a@b.example\\r\\nSubject: hi\\r\\n\\r\\nbody\\r\\n");
let message = null;
// The parser is posted what the import posts for a message of an mbox: an id and the
// message's name and bytes, each message with bytes of its own.
const question = (i) =>
  parser ? { id: crypto.randomUUID(), file: { name: "bench.mbox / message 1.eml", bytes: message.slice() } } : { id: i, bytes };
const ask = (worker, i) => new Promise((resolve, reject) => {
  worker.onmessage = (event) => {
    if (parser && !event.data.email) reject(new Error("the parser refused the message: " + event.data.error));
    else resolve(event.data);
  };
  worker.onerror = (event) => { event.preventDefault(); reject(new Error("the worker failed")); };
  worker.postMessage(question(i));
});
let blobUrl = null;
async function start() {
  switch (form) {
    case "parser": return new Worker(${JSON.stringify(parserUrl)}, { type: "module" });
    case "module": case "module-dropped": return new Worker("/worker.js", { type: "module" });
    case "classic": return new Worker("/worker.js");
    case "classic-close": return new Worker("/worker-close.js");
    case "blob":
      blobUrl ??= URL.createObjectURL(new Blob([await (await fetch("/worker.js")).text()], { type: "text/javascript" }));
      return new Worker(blobUrl);
  }
  throw new Error("unknown form " + form);
}
async function oneWorker(i) {
  let worker = await start();
  await ask(worker, i);
  // The import drops the parser's handlers before it ends it.
  if (form === "parser") worker.onmessage = worker.onerror = worker.onmessageerror = null;
  if (form === "module-dropped") worker.onmessage = worker.onerror = null;
  if (form !== "classic-close") worker.terminate();
  worker = null;
}
// Short-lived garbage, so that the page's collector runs.
async function churn() {
  for (let round = 0; round < 20; round++) {
    let junk = [];
    for (let i = 0; i < 100000; i++) junk.push({ i, text: "x" + i });
    junk = null;
    await sleep(20);
  }
}
(async () => {
  if (parser) message = new Uint8Array(await (await fetch("/message.eml")).arrayBuffer());
  const kept =
    form === "baseline" ? new Worker("/worker.js", { type: "module" })
    : form === "parser-kept" ? new Worker(${JSON.stringify(parserUrl)}, { type: "module" })
    : null;
  await sleep(2000);
  await mark("start");
  for (let half = 1; half <= 2; half++) {
    for (let i = 0; i < count; i++) {
      if (kept) await ask(kept, i);
      else await oneWorker(i);
    }
    await churn();
    await sleep(3000);
    await mark("half" + half);
  }
  await sleep(10000);
  await mark("idle");
})().catch((error) => mark("failed:" + String(error)));
</script>`;

// ---- the browser's page process -------------------------------------------------------------

const rssKb = (browserPid) => rssBytes(webProcesses(browserPid)[0]) / 1024;

// Shows the page for `form` in a fresh browser; resolves with the page's RSS at each mark.
function runForm(server, form) {
  return new Promise((resolve, reject) => {
    const marks = {};
    const url = `http://127.0.0.1:${server.address().port}/?form=${form}&count=${WORKERS}`;
    const browser = spawn(miniBrowser(), [url], {
      stdio: "ignore",
      // The painting the application chooses where GL is a software rasteriser, as here.
      env: { ...process.env, WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" },
    });
    const limit = setTimeout(() => finish(new Error(`${form}: no answer within 30 minutes`)), 1_800_000);
    const finish = (error) => {
      clearTimeout(limit);
      server.onMark = null;
      browser.kill();
      if (error) reject(error);
      else resolve(marks);
    };
    server.onMark = (label) => {
      if (label.startsWith("failed:")) return finish(new Error(`${form}: ${label.slice("failed:".length)}`));
      marks[label] = rssKb(browser.pid);
      log(`${form}: ${label}, page RSS ${(marks[label] / 1024).toFixed(1)} MiB`);
      if (label === "idle") finish();
    };
    browser.on("exit", (code, signal) => {
      if (!("idle" in marks)) finish(new Error(`${form}: the browser ended (${code ?? signal})`));
    });
  });
}

const server = createServer((request, response) => {
  const { pathname, searchParams } = new URL(request.url, "http://127.0.0.1");
  const send = (type, body) => {
    response.setHeader("content-type", type);
    response.end(body);
  };
  if (pathname === "/") return send("text/html", page);
  if (pathname === "/worker.js") return send("text/javascript", workerScript(false));
  if (pathname === "/worker-close.js") return send("text/javascript", workerScript(true));
  if (pathname === "/message.eml") return send("message/rfc822", message);
  if (pathname.startsWith("/assets/")) {
    const name = pathname.slice("/assets/".length);
    if (readdirSync(assetsDir).includes(name)) return send("text/javascript", readFileSync(join(assetsDir, name)));
  }
  if (pathname === "/mark") {
    server.onMark?.(searchParams.get("label"));
    return send("text/plain", "ok");
  }
  response.statusCode = 404;
  response.end();
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

// Each ended form with the kept worker it is measured against.
const forms = [
  ["baseline", "one module worker kept, asked as many questions"],
  ["module", "a module worker per question, ended by the page (the import's form)", "baseline"],
  ["module-dropped", "the same, its handlers and the page's reference dropped", "baseline"],
  ["classic", "a classic worker per question, ended by the page", "baseline"],
  ["classic-close", "a classic worker per question that ends itself with close()", "baseline"],
  ["blob", "a classic worker per question from a blob: URL, ended by the page", "baseline"],
  ["parser-kept", "one worker of the application's built parser kept, asked for the message as many times"],
  ["parser", "a worker of the application's built parser per message, ended as the import ends it", "parser-kept"],
];
log(`the parser forms: ${parserUrl}, a message of ${message.length} bytes`);
const results = new Map();
for (const [form, what] of forms) {
  log(`${form}: ${what}`);
  results.set(form, await runForm(server, form));
}
server.close();

const perWorker = (before, after) => `${((after - before) / WORKERS).toFixed(1)} KiB`;
console.log(`page RSS of a minimal page in MiniBrowser, ${WORKERS} workers per half; the parser forms run the ` +
  `application's built ${parserUrl} on one real message of ${message.length} bytes:`);
// The second half's slope: the first half also holds what the page sets up once.
const slope = (form) => (results.get(form).half2 - results.get(form).half1) / WORKERS;
for (const [form, what] of forms) {
  const m = results.get(form);
  console.log(`  ${form} (${what}): ${(m.start / 1024).toFixed(0)} MiB at the start, ` +
    `${perWorker(m.start, m.half1)} per question over the first half, ${perWorker(m.half1, m.half2)} over the second, ` +
    `${(m.idle / 1024).toFixed(0)} MiB after 10 s idle`);
}
// What an ended worker keeps is its form's slope less that of its kept worker, which was
// asked the same questions: the questions and answers alone also grow the page.
const kept = (form) => slope(form) - slope(forms.find(([f]) => f === form)[2]);
const ended = forms.filter(([, , baseline]) => baseline);
for (const [form, , baseline] of ended) {
  console.log(`  ${form}: ${kept(form).toFixed(1)} KiB kept per ended worker over the second half, ` +
    `beyond the ${baseline}'s ${slope(baseline).toFixed(1)} KiB per question (${slope(form).toFixed(1)} KiB raw)`);
}
const minimal = ended.filter(([, , baseline]) => baseline === "baseline").map(([form]) => form);
const range = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)}`;
console.log(`SUMMARY worker_residue: ${range(minimal.map(kept))} KiB kept per ended worker over ${minimal.length} forms ` +
  `of a minimal page beyond a kept worker's ${slope("baseline").toFixed(1)} KiB per question ` +
  `(raw ${range(minimal.map(slope))}); the application's parser worker ${kept("parser").toFixed(1)} KiB per ended ` +
  `worker beyond a kept parser's ${slope("parser-kept").toFixed(1)} KiB per message (raw ${slope("parser").toFixed(1)}); ` +
  `second half of ${WORKERS} workers`);
