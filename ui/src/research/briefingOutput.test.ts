import {
  DRAFT_MISSING_TEXT,
  EVIDENCE_MISSING_TEXT,
  INVALID_FINDING_TEXT,
  INVALID_OUTPUT_TEXT,
  UNKNOWN_SOURCE_TEXT,
  parseBriefingOutput,
} from "./briefingOutput";

const permitted = new Set(["m1", "m2"]);
const ok = { text: "t", sourceIds: ["m1"] };
const answer = (value: unknown) => JSON.stringify(value);
const findings = (summary: unknown, outstanding: unknown = []) =>
  answer({ draft: "", summary, outstanding });

describe("parseBriefingOutput", () => {
  test("keeps the findings' text and cited ids, repeats included, and drops every other member", () => {
    const parsed = parseBriefingOutput(
      answer({
        extra: 1,
        draft: "<b>Dear Bo</b>",
        outstanding: [],
        summary: [
          { text: "a", sourceIds: ["m2", "m1", "m2"], dates: ["2020"], note: "x" },
          { sourceIds: ["m1"], text: "b" },
        ],
      }),
      permitted,
    );
    expect(parsed).toEqual({
      summary: [
        { text: "a", sourceIds: ["m2", "m1", "m2"] },
        { text: "b", sourceIds: ["m1"] },
      ],
      outstanding: [],
      draft: "<b>Dear Bo</b>",
    });
    expect(Object.keys(parsed)).toEqual(["summary", "outstanding", "draft"]);
    expect(Object.keys(parsed.summary[0])).toEqual(["text", "sourceIds"]);
  });

  test.each([
    ["null", "null", INVALID_OUTPUT_TEXT],
    ["a number", "3", INVALID_OUTPUT_TEXT],
    ["a text", '"summary"', INVALID_OUTPUT_TEXT],
    ["true", "true", INVALID_OUTPUT_TEXT],
    ["a list", answer([ok]), DRAFT_MISSING_TEXT],
    ["no draft and a bad summary", answer({ summary: 1 }), DRAFT_MISSING_TEXT],
    ["a draft that is not text", answer({ draft: 1, summary: [], outstanding: [] }), DRAFT_MISSING_TEXT],
    ["a draft of null", answer({ draft: null, summary: [], outstanding: [] }), DRAFT_MISSING_TEXT],
    ["no summary", answer({ draft: "", outstanding: [] }), EVIDENCE_MISSING_TEXT],
    ["a summary object", findings({}), EVIDENCE_MISSING_TEXT],
    ["no outstanding list", answer({ draft: "", summary: [ok] }), EVIDENCE_MISSING_TEXT],
    ["a null finding", findings([null]), INVALID_FINDING_TEXT],
    ["a text finding", findings(["m1"]), INVALID_FINDING_TEXT],
    ["a bad summary before no outstanding", answer({ draft: "", summary: [7] }), INVALID_FINDING_TEXT],
    ["a bad finding in outstanding", findings([ok], [1]), INVALID_FINDING_TEXT],
    ["an empty list as a finding", findings([[]]), INVALID_FINDING_TEXT],
    ["a finding as a list", findings([["t"]]), INVALID_FINDING_TEXT],
    ["a list after a good finding", findings([ok, [ok]]), INVALID_FINDING_TEXT],
    ["a list as a finding in outstanding", findings([ok], [[]]), INVALID_FINDING_TEXT],
    ["a finding without text", findings([{ sourceIds: ["m1"] }]), UNKNOWN_SOURCE_TEXT],
    ["a finding with numeric text", findings([{ text: 1, sourceIds: ["m1"] }]), UNKNOWN_SOURCE_TEXT],
    ["no cited ids", findings([{ text: "t", sourceIds: [] }]), UNKNOWN_SOURCE_TEXT],
    ["cited ids as text", findings([{ text: "t", sourceIds: "m1" }]), UNKNOWN_SOURCE_TEXT],
    ["an id not chosen", findings([{ text: "t", sourceIds: ["m1", "m3"] }]), UNKNOWN_SOURCE_TEXT],
    ["an id that is a number", findings([{ text: "t", sourceIds: [1] }]), UNKNOWN_SOURCE_TEXT],
    ["an inherited name as id", findings([{ text: "t", sourceIds: ["constructor"] }]), UNKNOWN_SOURCE_TEXT],
    ["an unknown id in outstanding", findings([ok], [{ text: "t", sourceIds: ["x"] }]), UNKNOWN_SOURCE_TEXT],
  ])("refuses %s", (_what, text, message) => {
    expect(() => parseBriefingOutput(text, permitted)).toThrow(new Error(message));
  });

  test("refuses an answer that is not JSON with the JSON reader's message", () => {
    for (const text of ["", "not json", '{"draft":""} {}', "{"]) {
      expect(() => parseBriefingOutput(text, permitted)).toThrow(SyntaxError);
    }
  });

  test("reads no member from the prototype", () => {
    expect(() =>
      parseBriefingOutput('{"summary":[],"outstanding":[],"__proto__":{"draft":"x"}}', permitted),
    ).toThrow(new Error(DRAFT_MISSING_TEXT));
  });
});
