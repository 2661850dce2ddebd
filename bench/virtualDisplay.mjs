// The benchmarks that show a window need an X display; where there is none (a server, a CI
// runner) the benchmark runs itself again under a virtual one.
import { spawnSync } from "node:child_process";

/**
 * With no display, runs the node process's own command again under xvfb-run and ends with
 * that run's status; with one, returns at once. Call it before anything that shows a window.
 */
export function ensureDisplay() {
  if (process.env.DISPLAY) return;
  const run = spawnSync(
    "xvfb-run",
    ["-a", "-s", "-screen 0 1920x1200x24", process.execPath, ...process.execArgv, ...process.argv.slice(1)],
    { stdio: "inherit" },
  );
  if (run.error) throw new Error(`no display, and xvfb-run cannot start one: ${run.error.message}`);
  process.exit(run.status ?? 1);
}
