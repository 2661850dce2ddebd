import type { ImportResult } from "../import/importTypes";
import { ImportResultList } from "./importResultList";

const row = (filename: string, status: ImportResult["status"] = "imported"): ImportResult =>
  status === "error" ? { filename, status, error: "bad" } : { filename, status };

describe("ImportResultList", () => {
  test("keeps rows in order with their status counts as they arrive", () => {
    const list = ImportResultList.of([row("a"), row("b", "duplicate")]).append([
      row("c", "error"),
      row("d"),
    ]);
    expect(list.toArray().map((r) => r.filename)).toEqual(["a", "b", "c", "d"]);
    expect([...list]).toEqual(list.toArray());
    expect(list.counts).toEqual({ imported: 2, duplicate: 1, error: 1 });
    expect([list.at(3)?.filename, list.at(4), list.at(-1)]).toEqual(["d", undefined, undefined]);
  });

  test("a snapshot never sees rows appended after it, also when two grow from it", () => {
    const base = ImportResultList.of([row("a")]);
    const longer = base.append([row("b")]);
    const branch = base.append([row("x", "error")]);
    expect(base.toArray().map((r) => r.filename)).toEqual(["a"]);
    expect(longer.toArray().map((r) => r.filename)).toEqual(["a", "b"]);
    expect(branch.toArray().map((r) => r.filename)).toEqual(["a", "x"]);
    expect([base.counts, branch.counts]).toEqual([
      { imported: 1, duplicate: 0, error: 0 },
      { imported: 1, duplicate: 0, error: 1 },
    ]);
    // Only lists made from one another by appending are known to agree on their rows.
    expect(longer.sharesRowsWith(base)).toBe(true);
    expect(branch.sharesRowsWith(longer)).toBe(false);
  });
});
