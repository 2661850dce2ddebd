// The import rows an archive gathers before the page shows them, which the page's build writes
// into the code as __ROWS_PER_PUBLISH__ (ui/vite.config.ts). Checked here, so that a value the
// page cannot use stops the build instead of reaching the application.

const NAME = "QUILLMARSH_BENCH_ROWS_PER_PUBLISH";

/**
 * The row count from the build's environment variable: 1 when it is unset, as the
 * application's own build has it; otherwise a positive whole number in decimal digits.
 * Anything else throws, since 0, a fraction or a word would hide every row until the import
 * ends.
 */
export function rowsPerPublish(value: string | undefined): number {
  if (value === undefined) return 1;
  const rows = Number(value);
  if (!/^[0-9]+$/.test(value) || rows < 1 || !Number.isSafeInteger(rows)) {
    throw new Error(`${NAME} must be a positive whole number such as 1 or 500, not ${JSON.stringify(value)}`);
  }
  return rows;
}
