import { defineConfig } from "vite";

import { rowsPerPublish } from "./rowsPerPublish";

// The built page is embedded into the executable from ../dist. JSX goes through
// esbuild's automatic runtime, so no React plugin is needed.
export default defineConfig({
  base: "./",
  esbuild: { jsx: "automatic" },
  // config/CMakeLists.txt sets both variables: the application's build to 1 row and ../dist,
  // the import benchmark's second build to more rows and a folder of its own. A build run
  // here by hand gets the application's values. A row count that is not a positive whole
  // number fails the build.
  define: {
    __ROWS_PER_PUBLISH__: JSON.stringify(rowsPerPublish(process.env.QUILLMARSH_BENCH_ROWS_PER_PUBLISH)),
  },
  build: {
    outDir: process.env.QUILLMARSH_DIST_DIR || "../dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
  },
  // The parser worker is started as a module worker, so it is built as one.
  worker: { format: "es" },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  test: {
    environment: "node",
    globals: true,
    // Several suites drive real database processes at once; on a small, busy machine a
    // test can wait for them well past the default five seconds.
    testTimeout: 20_000,
  },
});
