import { normalizeSubject } from "./subject";

describe("normalizeSubject", () => {
  const cases: { subject: string; key: string; why: string }[] = [
    { subject: "Re: RE:fw :FWD:  Hello World ", key: "hello world", why: "a run of mixed prefixes" },
    { subject: "Re[2]: Status", key: "re[2]: status", why: "a counter before the colon is no prefix" },
    { subject: "AW: Termin", key: "aw: termin", why: "other languages' prefixes are kept" },
    { subject: "Re Hello", key: "re hello", why: "a word without its colon is no prefix" },
    { subject: "Hello, Re: there", key: "hello, re: there", why: "prefixes count only at the start" },
    { subject: "Re: Fw Hi: there", key: "fw hi: there", why: "nothing is removed after the first non-prefix" },
    { subject: "re:", key: "", why: "a prefix alone" },
    { subject: "Re: Re:  ", key: "", why: "prefixes and white space alone" },
    { subject: "", key: "", why: "the empty subject" },
    { subject: "\u00A0Re: Hi", key: "hi", why: "a no-break space before the prefix" },
    { subject: "Re:\u3000Fw\t:\u2003Meeting\uFEFF", key: "meeting", why: "Unicode spaces around prefixes" },
    { subject: "Fwd:Fw:RE:x", key: "x", why: "prefixes without spaces" },
    { subject: "REFW: hi", key: "refw: hi", why: "words are matched whole" },
    { subject: "Rex: hi", key: "rex: hi", why: "a longer word is no prefix" },
    { subject: "Fwdd: hi", key: "fwdd: hi", why: "fwd followed by a letter is no prefix" },
    { subject: "ＲＥ: x", key: "ｒｅ: x", why: "only ASCII letters form a prefix" },
    { subject: "\u200BRe: x", key: "\u200Bre: x", why: "a zero-width space is not white space" },
    { subject: "Re: ÜBER İSTANBUL", key: "über i̇stanbul", why: "the full Unicode lower-case mapping" },
    { subject: "  Plain  Subject  ", key: "plain  subject", why: "trimmed at the ends only" },
  ];

  test.each(cases)("$why: $subject", ({ subject, key }) => {
    expect(normalizeSubject(subject)).toBe(key);
  });

  // A crafted message must not stall an import: these inputs take quadratic time with a
  // backtracking trim and would run for minutes at this size.
  test.each([
    ["an inner run", `Re: a${" ".repeat(300_000)}b `, `a${" ".repeat(300_000)}b`],
    ["runs between prefixes", `${"Re:\u00A0 ".repeat(100_000)}x`, "x"],
    ["a prefix word without colon", `Re${" ".repeat(300_000)}x`, `re${" ".repeat(300_000)}x`],
  ])("keys a subject with long white space (%s) at once", (_what, subject, key) => {
    expect(normalizeSubject(subject)).toBe(key);
  });
});
