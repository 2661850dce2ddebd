// Benchmark of what WebKit keeps in a page's process for every worker that a page starts and
// ends, with no application code at all: a minimal page, served from loopback and shown in
// WebKitGTK's own MiniBrowser with the painting the application chooses under Xvfb, starts
// workers one after the other, asks each one question, ends it, and waits; the page's
// resident set is read from outside at each mark. Each form of worker runs in a fresh
// browser: a module worker ended by the page (the form the import uses), the same with its
// handlers and reference dropped first, a classic worker, a classic worker that ends itself
// with close() after its reply, and a classic worker from a blob: URL. The baseline sends
// the same number of questions to one worker that is never ended. Between the halves and at
// the end, the page makes short-lived garbage and waits, so that its collector gets its
// chance. Reports figures; asserts nothing.
//
//   node bench/worker_residue.bench.mjs          (starts a virtual display when there is none)
//   BENCH_WORKERS=n   workers per half (default 2,000)
import { spawn } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { createServer } from "node:http";

import { rssBytes, webProcesses } from "../tests/e2e/processes.mjs";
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

// Answers its one question; with `closes`, ends itself after the answer.
const workerScript = (closes) =>
  `self.onmessage = (event) => { self.postMessage({ id: event.data.id, length: event.data.bytes.length });${
    closes ? " self.close();" : ""
  } };`;

const page = `<!doctype html><meta charset="utf-8"><title>workers</title><body><script>
const q = new URLSearchParams(location.search);
const form = q.get("form"), count = Number(q.get("count"));
const mark = (label) => fetch("/mark?label=" + label);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const bytes = new TextEncoder().encode("From: a@b.example\\r\\nSubject: hi\\r\\n\\r\\nbody\\r\\n");
const ask = (worker, id) => new Promise((resolve, reject) => {
  worker.onmessage = (event) => resolve(event.data);
  worker.onerror = (event) => { event.preventDefault(); reject(new Error("the worker failed")); };
  worker.postMessage({ id, bytes });
});
let blobUrl = null;
async function start() {
  switch (form) {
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
  const kept = form === "baseline" ? new Worker("/worker.js", { type: "module" }) : null;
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
})().catch((error) => mark("failed:" + encodeURIComponent(String(error))));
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
      if (label.startsWith("failed:")) return finish(new Error(`${form}: ${decodeURIComponent(label.slice(7))}`));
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
  if (pathname === "/mark") {
    server.onMark?.(searchParams.get("label"));
    return send("text/plain", "ok");
  }
  response.statusCode = 404;
  response.end();
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

const forms = [
  ["baseline", "one module worker kept, asked as many questions"],
  ["module", "a module worker per question, ended by the page (the import's form)"],
  ["module-dropped", "the same, its handlers and the page's reference dropped"],
  ["classic", "a classic worker per question, ended by the page"],
  ["classic-close", "a classic worker per question that ends itself with close()"],
  ["blob", "a classic worker per question from a blob: URL, ended by the page"],
];
const results = [];
for (const [form, what] of forms) {
  log(`${form}: ${what}`);
  results.push([form, what, await runForm(server, form)]);
}
server.close();

const perWorker = (before, after) => `${((after - before) / WORKERS).toFixed(1)} KiB`;
console.log(`page RSS of a minimal page (no application code) in MiniBrowser, ${WORKERS} workers per half:`);
// The second half's slope: the first half also holds what the page sets up once.
const slope = (m) => (m.half2 - m.half1) / WORKERS;
for (const [form, what, m] of results) {
  console.log(`  ${form} (${what}): ${(m.start / 1024).toFixed(0)} MiB at the start, ` +
    `${perWorker(m.start, m.half1)} per question over the first half, ${perWorker(m.half1, m.half2)} over the second, ` +
    `${(m.idle / 1024).toFixed(0)} MiB after 10 s idle`);
}
const baseline = slope(results.find(([form]) => form === "baseline")[2]);
const ended = results.filter(([form]) => form !== "baseline");
for (const [form, , m] of ended) {
  console.log(`  ${form}: ${(slope(m) - baseline).toFixed(1)} KiB kept per ended worker over the second half, ` +
    `beyond the baseline's ${baseline.toFixed(1)} KiB per question`);
}
const slopes = ended.map(([, , m]) => slope(m));
console.log(`SUMMARY worker_residue: ${Math.min(...slopes).toFixed(1)}–${Math.max(...slopes).toFixed(1)} KiB per ended ` +
  `worker over ${ended.length} forms (second half), baseline ${baseline.toFixed(1)} KiB per question to a kept worker`);
