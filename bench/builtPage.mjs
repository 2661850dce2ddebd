// The page as the application's build writes it into dist/, for the benchmarks that run its
// parts on their own.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

/** The built page's scripts, served under /assets/ of the page's origin. */
export const assetsDir = fileURLToPath(new URL("../dist/assets/", import.meta.url));

/** The file name in `assetsDir` of the built script of the e-mail parser worker. */
export function parserWorkerScript() {
  if (!existsSync(assetsDir)) throw new Error(`no built page in ${assetsDir}; build the application first`);
  const names = readdirSync(assetsDir).filter((n) => n.endsWith(".js"));
  const worker = names.find((n) => /worker/i.test(n));
  if (worker) return worker;
  // Otherwise the name the main bundle hands to `new Worker`.
  for (const n of names) {
    const match = /new Worker\(new URL\("([^"]+\.js)"/.exec(readFileSync(join(assetsDir, n), "utf8"));
    if (match) return match[1].split("/").pop();
  }
  throw new Error(`no worker script in ${assetsDir}`);
}
