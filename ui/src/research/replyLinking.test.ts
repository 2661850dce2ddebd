import { type HeaderRow, LINKING_PASSES, linkReplies } from "./replyLinking";

const row = (id: string, mid: string | null, reply: string | null = null, refs: string[] = []) =>
  ({ id, mid, reply, refs }) satisfies HeaderRow;

describe("linkReplies", () => {
  test.each([
    [
      "a reply by In-Reply-To, and its reply",
      [row("a", "<a>"), row("b", "<b>", "<a>"), row("c", null, "<b>")],
      ["a", "b", "c"],
    ],
    ["the message a hit answers", [row("a", null, "<p>"), row("p", "<p>")], ["a", "p"]],
    ["two replies to one message", [row("a", null, "<p>"), row("s", null, "<p>")], ["a", "s"]],
    [
      "a shared reference",
      [row("a", null, null, ["<x>", "<r>"]), row("s", null, null, ["<r>"])],
      ["a", "s"],
    ],
    [
      "no link by letter case or brackets",
      [row("a", "<a>"), row("b", null, "<A>"), row("c", null, "a")],
      ["a"],
    ],
    ["no link by empty values", [row("a", "", "", [""]), row("b", "", null, [""])], ["a"]],
    ["no link by NULLs", [row("a", null), row("b", null)], ["a"]],
  ])("reaches %s", (_what, rows, expected) => {
    expect([...linkReplies(rows, ["a"])].sort()).toEqual(expected);
  });

  test("follows a chain of any length", () => {
    const rows = Array.from({ length: 50_000 }, (_, i) =>
      row(`m${i}`, `<${i}>`, i === 0 ? null : `<${i - 1}>`),
    );
    expect(linkReplies(rows, ["m49999"]).size).toBe(50_000);
  });

  test("keeps a direct hit that has no header row, and reaches nothing through it", () => {
    expect([...linkReplies([row("b", "<b>")], ["gone"])]).toEqual(["gone"]);
  });

  // Chains that end within the passes, at their limit and beyond it, where the thread is
  // linked through the map instead: the reach must not depend on which way was taken.
  test.each([1, LINKING_PASSES - 1, LINKING_PASSES, LINKING_PASSES + 1, LINKING_PASSES + 5])(
    "reaches the whole of a reply chain %i links long",
    (links) => {
      const rows = [row("a", "<0>"), row("out", "<out>")];
      for (let i = 1; i <= links; i++) rows.push(row(`r${i}`, `<${i}>`, `<${i - 1}>`));
      expect(linkReplies(rows, ["a"]).size).toBe(links + 1);
    },
  );

  // Few distinct values make long chains, which end in the map; many make short ones.
  test.each([
    [1, 150],
    [2, 150],
    [3, 150],
    [4, 2000],
    [5, 2000],
    [6, 2000],
  ])("reaches what a plain fixpoint reaches (seed %i, %i values)", (seed, pool) => {
    let state = seed;
    const next = (n: number) => {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      return (state >>> 8) % n;
    };
    const value = () => [null, "", `<${next(pool)}>`, `<${next(pool)}>`][next(4)];
    const rows = Array.from({ length: 300 }, (_, i) =>
      row(`m${i}`, value(), value(), Array.from({ length: next(4) }, () => value() ?? "")),
    );
    const direct = Array.from({ length: 1 + next(3) }, () => `m${next(300)}`);

    const values = (r: HeaderRow) => [r.mid, r.reply, ...r.refs].filter((v) => v !== null && v !== "");
    const expected = new Set(direct);
    const reachedValues = new Set(rows.filter((r) => expected.has(r.id)).flatMap(values));
    for (let grew = true; grew; ) {
      grew = false;
      for (const r of rows) {
        if (expected.has(r.id) || !values(r).some((v) => reachedValues.has(v!))) continue;
        expected.add(r.id);
        for (const v of values(r)) reachedValues.add(v!);
        grew = true;
      }
    }
    expect([...linkReplies(rows, direct)].sort()).toEqual([...expected].sort());
  });
});
