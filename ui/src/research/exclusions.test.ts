// @vitest-environment jsdom
import {
  exclusionStorageKey,
  invalidExclusionText,
  isExcludedSender,
  loadExclusions,
  parseExclusions,
} from "./exclusions";

describe("parseExclusions", () => {
  test.each([
    ["", []],
    [" \n\t ", []],
    ["Example.COM", ["example.com"]],
    [
      "@Example.com, Anna@Mail.Example.org;\n\nbo@x.io\r\ncorp.example.com",
      ["example.com", "anna@mail.example.org", "bo@x.io", "corp.example.com"],
    ],
    ["a.com;a.com,A.COM  b.com", ["a.com", "b.com"]],
    ["@a.com a.com", ["a.com", "a.com"]],
    ["x-1.a2.co", ["x-1.a2.co"]],
    ["1.2.ab", ["1.2.ab"]],
    ["o'brien+tag@sub.example.travel", ["o'brien+tag@sub.example.travel"]],
    ["a.com\u3000b.com\u00A0c.com\u2028d.com", ["a.com", "b.com", "c.com", "d.com"]],
  ])("reads %j as %j", (text, entries) => {
    expect(parseExclusions(text)).toEqual(entries);
  });

  test.each([
    ["example", "example"],
    ["example.c", "example.c"],
    ["example.c0m", "example.c0m"],
    ["example.co-m", "example.co-m"],
    ["-example.com", "-example.com"],
    ["example-.com", "example-.com"],
    ["ex..com", "ex..com"],
    ["@@example.com", "@@example.com"],
    ["anna@", "anna@"],
    ["a@b@example.com", "a@b@example.com"],
    ["b\u00FCcher.de", "b\u00FCcher.de"],
    ["EXAMPLE.C", "example.c"],
    ["good.com, Anna Berg@example.com", "anna"],
    ["ok.com bad. other-bad", "bad."],
  ])("refuses %j, quoting %j", (text, piece) => {
    expect(() => parseExclusions(text)).toThrow(new Error(invalidExclusionText(piece)));
  });

  test("the invalid-entry message names the entry and offers an example of each form", () => {
    expect(invalidExclusionText("x")).toBe(
      "\u201Cx\u201D is not an email address or domain. Use name@example.com or example.com.",
    );
  });

  test("a long entry that fails is refused at once", () => {
    const started = Date.now();
    expect(() => parseExclusions(`${"a".repeat(50_000)}-`)).toThrow();
    expect(() => parseExclusions(`${"a.".repeat(50_000)}-`)).toThrow();
    expect(() => parseExclusions(`${"a-".repeat(50_000)}.x`)).toThrow();
    expect(Date.now() - started).toBeLessThan(2000);
  });
});

describe("isExcludedSender", () => {
  const entries = ["example.com", "anna@mail.test.org"];
  test.each([
    ["bo@example.com", true, "the domain itself"],
    ["bo@deep.sub.example.com", true, "a subdomain"],
    ["bo@notexample.com", false, "a name that merely ends in the same letters"],
    ["bo@example.com.au", false, "a longer domain"],
    ["  BO@Example.COM ", true, "blanks and capitals on the stored address"],
    ["anna@mail.test.org", true, "the excluded address"],
    [" Anna@MAIL.test.org\t", true, "the excluded address with blanks and capitals"],
    ["bo@mail.test.org", false, "another address at the excluded address's domain"],
    ["x@anna@mail.test.org", false, "an address ending in the excluded one"],
    ["example.com", true, "an address without @ is its own domain"],
    ["", false, "no address"],
  ])("%j is excluded: %s (%s)", (sender, excluded) => {
    expect(isExcludedSender(sender, entries)).toBe(excluded);
  });

  test("an empty list excludes nobody", () => {
    expect(isExcludedSender("bo@example.com", [])).toBe(false);
  });
});

describe("exclusionStorageKey", () => {
  test("writes the thread id and the trimmed, lower-cased phrase as a compact JSON pair", () => {
    expect(exclusionStorageKey("E", " Project Update ")).toBe(
      'search-exclusions:["E","project update"]',
    );
    expect(exclusionStorageKey('t"1', "\u00A0\u00C4\\x\n")).toBe(
      'search-exclusions:["t\\"1","\u00E4\\\\x"]',
    );
  });

  test("the same phrase in another thread has another key", () => {
    expect(exclusionStorageKey("t1", "  HELLO ")).toBe(exclusionStorageKey("t1", "hello"));
    expect(exclusionStorageKey("t1", "hello")).not.toBe(exclusionStorageKey("t2", "hello"));
  });
});

describe("loadExclusions", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    localStorage.clear();
  });

  test("answers the stored text as it was typed, or the empty text", () => {
    localStorage.setItem(exclusionStorageKey("t1", "update"), "  Example.com\n");
    expect(loadExclusions("t1", " UPDATE ")).toBe("  Example.com\n");
    expect(loadExclusions("t2", "update")).toBe("");
    expect(loadExclusions("t1", "other")).toBe("");
  });

  test("answers the empty text when local storage fails or is missing", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("SecurityError");
      },
    });
    expect(loadExclusions("t1", "x")).toBe("");
    vi.stubGlobal("localStorage", undefined);
    expect(loadExclusions("t1", "x")).toBe("");
  });
});
