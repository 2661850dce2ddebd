// Benchmark of the real bridge: start-up time from process start to the first answered
// command, and db_query round trips from the page's script through the web view, the
// dispatcher and the database job back to the page. Reports figures; asserts nothing.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

import { ensureDisplay } from "./virtualDisplay.mjs";

ensureDisplay();

const { launch } = await import("../tests/e2e/driver.mjs");

const uptimeMs = () => Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

// Milliseconds since boot at which the newest quillmarsh process started.
function appStartMs() {
  const pid = execFileSync("pgrep", ["-n", "-x", "quillmarsh"]).toString().trim();
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[19]) / ticksPerSecond) * 1000; // field 22: starttime
}

const roundTrips = 1000;
const startups = [];
let trips;
for (let run = 0; run < 3; run++) {
  const app = await launch();
  for (;;) {
    const answer = await app.invoke("db_query", { statement: ["select 1 as one", []] });
    if (answer.value) break;
  }
  startups.push(uptimeMs() - appStartMs());
  if (run === 0) {
    trips = await app.run(`
      const bridge = window.__QUILLMARSH__;
      const statement = (i) => ({ statement: { sql: "select ? as n, 'row' as text", params: [i] } });
      for (let i = 0; i < 50; i++) await bridge.invoke("db_query", statement(i));  // warm-up
      const each = [];
      const start = performance.now();
      for (let i = 0; i < args[0]; i++) {
        const t = performance.now();
        await bridge.invoke("db_query", statement(i));
        each.push(performance.now() - t);
      }
      const sequential = performance.now() - start;
      const t = performance.now();
      await Promise.all(Array.from({ length: args[0] }, (_, i) => bridge.invoke("db_query", statement(i))));
      const concurrent = performance.now() - t;
      each.sort((a, b) => a - b);
      const at = (q) => each[Math.min(each.length - 1, Math.floor(q * each.length))];
      return { sequential, concurrent, p50: at(0.5), p95: at(0.95), p99: at(0.99), max: each[each.length - 1] };`,
      roundTrips);
  }
  await app.close();
}

const ms = (x) => `${x.toFixed(2)} ms`;
const t = trips.value;
console.log(`db_query round trips through the web view (${roundTrips}, one after another): ${ms(t.sequential)} total, ` +
  `${ms(t.sequential / roundTrips)} each; p50 ${ms(t.p50)}, p95 ${ms(t.p95)}, p99 ${ms(t.p99)}, max ${ms(t.max)}`);
console.log(`db_query round trips, ${roundTrips} sent at once: ${ms(t.concurrent)} until all answered ` +
  `(${Math.round((roundTrips / t.concurrent) * 1000)} per second)`);
console.log(`start-up, process start to first answered command (${startups.length} runs, 10 ms clock): ` +
  startups.map((s) => ms(s)).join(", "));
