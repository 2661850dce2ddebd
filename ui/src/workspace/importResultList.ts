// The rows of one .eml and mbox import, in the order they were finished, with the count of
// each status kept as rows arrive. A list is an unchanging snapshot; `append` answers a new
// one. Snapshots taken one after the other share one array of rows, so adding a row costs
// the same whether ten or a hundred thousand are already there: nothing is copied and
// nothing is recounted.

import type { ImportResult, ImportStatus } from "../import/importTypes";

export type StatusCounts = Readonly<Record<ImportStatus, number>>;

const NO_ROWS: StatusCounts = { imported: 0, duplicate: 0, error: 0 };

export class ImportResultList implements Iterable<ImportResult> {
  private constructor(
    // Shared with the snapshots before and after this one; this snapshot sees only the
    // first `length` rows, and rows are only ever added past the end.
    private readonly rows: ImportResult[],
    readonly length: number,
    readonly counts: StatusCounts,
  ) {}

  static empty(): ImportResultList {
    return new ImportResultList([], 0, NO_ROWS);
  }

  static of(rows: Iterable<ImportResult>): ImportResultList {
    return ImportResultList.empty().append(rows);
  }

  append(added: Iterable<ImportResult>): ImportResultList {
    // When a later snapshot has already grown the shared rows, this one branches off with
    // a copy of its own, so no snapshot ever sees rows it was not given.
    const rows = this.rows.length === this.length ? this.rows : this.rows.slice(0, this.length);
    const counts = { ...this.counts };
    for (const row of added) {
      rows.push(row);
      counts[row.status] += 1;
    }
    if (rows.length === this.length) return this;
    return new ImportResultList(rows, rows.length, counts);
  }

  at(index: number): ImportResult | undefined {
    return index >= 0 && index < this.length ? this.rows[index] : undefined;
  }

  /**
   * Whether both lists show the same rows at every position the shorter one has, known
   * without comparing them: true when one was made from the other by appending.
   */
  sharesRowsWith(other: ImportResultList): boolean {
    return this.rows === other.rows;
  }

  *[Symbol.iterator](): Iterator<ImportResult> {
    for (let index = 0; index < this.length; index++) yield this.rows[index];
  }

  toArray(): ImportResult[] {
    return this.rows.slice(0, this.length);
  }
}
