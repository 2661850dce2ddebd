// The rows of the import results, one list entry per row, drawn in fixed-size blocks of
// blocks. A block whose rows are all there never changes again, so when a row arrives only
// the newest block and its group are drawn again, and the shell walks one entry per group
// of 4,096 rows: the work per row stays the same as the list grows to tens of thousands.
// Each block and group is an element of its own, so that the page's layout, too, places
// one new entry among at most 64 siblings at each level rather than among every row so
// far. They carry no role: assistive technology sees one flat list of rows. The list is a
// box that scrolls on its own; once its first block is full the box takes its full height,
// so that from then on a new row changes nothing outside it. A full block is marked so that
// the page skips laying out and painting it while it is scrolled out of the box. Nothing
// inside the box takes focus, so the box itself is a stop in the tab order once it holds a
// row: focused, it scrolls by the keyboard's arrows, Page Up and Down, Home and End.

import { memo } from "react";
import type { ImportResult } from "../import/importTypes";
import type { ImportResultList } from "../workspace/importResultList";

const BLOCK_ROWS = 64;
const GROUP_ROWS = BLOCK_ROWS * 64;

interface RangeProps {
  results: ImportResultList;
  start: number;
  count: number;
}

// A range shows the same rows when it covers the same positions of lists that share their
// rows; the list object itself is new after every row.
function sameRange(before: RangeProps, after: RangeProps): boolean {
  return (
    before.start === after.start &&
    before.count === after.count &&
    before.results.sharesRowsWith(after.results)
  );
}

/** The results list: an entry for every row of `results`, in order. */
export function ImportResultRows({ results }: { results: ImportResultList }) {
  const groups = [];
  for (let start = 0; start < results.length; start += GROUP_ROWS) {
    const count = Math.min(GROUP_ROWS, results.length - start);
    groups.push(<RowGroup key={start} results={results} start={start} count={count} />);
  }
  const tall = results.length >= BLOCK_ROWS;
  return (
    <div
      role="list"
      aria-label="Import results"
      tabIndex={results.length > 0 ? 0 : undefined}
      className={tall ? "import-results import-results-tall" : "import-results"}
    >
      {groups}
    </div>
  );
}

const RowGroup = memo(function RowGroup({ results, start, count }: RangeProps) {
  const blocks = [];
  for (let at = start; at < start + count; at += BLOCK_ROWS) {
    const size = Math.min(BLOCK_ROWS, start + count - at);
    blocks.push(<RowBlock key={at} results={results} start={at} count={size} />);
  }
  return <div role="none">{blocks}</div>;
}, sameRange);

const RowBlock = memo(function RowBlock({ results, start, count }: RangeProps) {
  const rows = [];
  for (let at = start; at < start + count; at++) {
    rows.push(<ResultRow key={at} row={results.at(at)!} />);
  }
  return (
    <ul role="none" className={count === BLOCK_ROWS ? "import-results-full" : undefined}>
      {rows}
    </ul>
  );
}, sameRange);

// One text node per entry: the entry reads "{filename}: {status}", and " — {error}" after it
// for a row with an error.
const ResultRow = memo(function ResultRow({ row }: { row: ImportResult }) {
  return <li>{`${row.filename}: ${row.status}${row.error ? ` — ${row.error}` : ""}`}</li>;
});
