import { rowsPerPublish } from "./rowsPerPublish";

describe("the row count of the page's build", () => {
  test.each([
    [undefined, 1],
    ["1", 1],
    ["500", 500],
    ["10000", 10000],
  ])("takes %j as %i", (value, rows) => {
    expect(rowsPerPublish(value)).toBe(rows);
  });

  test.each(["0", "00", "-1", "1.5", "abc", "", " 2", "2 ", "+3", "1e3", "0x10", "Infinity", "9007199254740993"])(
    "refuses %j, naming the variable",
    (value) => {
      expect(() => rowsPerPublish(value)).toThrow(/^QUILLMARSH_BENCH_ROWS_PER_PUBLISH must be a positive whole number/);
    },
  );
});
