import { type HeaderRow, linkReplies } from "./replyLinking";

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
});
