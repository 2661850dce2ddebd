import { WHITE_SPACE_CHARACTERS, WHITE_SPACE_CLASS, trimWhiteSpace } from "./whiteSpace";

describe("trimWhiteSpace", () => {
  test("removes every character of the set from both ends", () => {
    expect(WHITE_SPACE_CHARACTERS).toHaveLength(25);
    for (const space of WHITE_SPACE_CHARACTERS) {
      expect(trimWhiteSpace(`${space}${space}a${space}b${space}`)).toBe(`a${space}b`);
    }
  });

  test.each([
    ["U+0085 next line", "\u0085"],
    ["U+180E Mongolian vowel separator", "\u180E"],
    ["U+200B zero-width space", "\u200B"],
    ["U+00AD soft hyphen", "\u00AD"],
  ])("keeps %s, which is not in the set", (_name, character) => {
    expect(trimWhiteSpace(` ${character}x${character} `)).toBe(`${character}x${character}`);
  });

  test("leaves a text of white space empty", () => {
    expect(trimWhiteSpace(WHITE_SPACE_CHARACTERS)).toBe("");
  });
});

describe("WHITE_SPACE_CLASS", () => {
  test("matches exactly the characters of the set", () => {
    const pattern = new RegExp(`^${WHITE_SPACE_CLASS}$`);
    const matched: string[] = [];
    for (let unit = 0; unit <= 0xffff; unit++) {
      const character = String.fromCharCode(unit);
      if (pattern.test(character)) matched.push(character);
    }
    expect(matched.join("")).toBe(WHITE_SPACE_CHARACTERS);
  });
});
