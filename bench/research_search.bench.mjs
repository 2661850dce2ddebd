// Runs the research search benchmark (research_search_bench.ts) through vite-node, which
// compiles the web UI's TypeScript on the fly. Needs the built db_host and ui/node_modules.
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../ui");
const run = spawnSync(
  join(ui, "node_modules/.bin/vite-node"),
  [join(here, "research_search_bench.ts")],
  { cwd: ui, stdio: "inherit" },
);
process.exit(run.status ?? 1);
