import { readFileSync } from "node:fs";
import { unicodeLowerCase } from "./lowerCase";

// The native side tests the same table, so both halves fold names and addresses alike.
const table: { input: string; lower: string }[] = JSON.parse(
  readFileSync(new URL("../../../tests/data/lowercase_cases.json", import.meta.url), "utf8"),
);

describe("unicodeLowerCase", () => {
  test("the shared table is there", () => {
    expect(table.length).toBeGreaterThan(10);
  });

  test.each(table)("lower-cases $input", ({ input, lower }) => {
    expect(unicodeLowerCase(input)).toBe(lower);
  });
});
