// Constants that the page's build writes into the code (ui/vite.config.ts).

/** Import rows an archive gathers before the page shows them: 1 but in the import benchmark. */
declare const __ROWS_PER_PUBLISH__: number;
