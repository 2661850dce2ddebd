import type { EmailRecord } from "../repositories/emailTypes";
import { BATCH_LENGTH, SLICE_LENGTH, packBatches, sliceSources } from "./sourceSlices";

function record(parts: Partial<EmailRecord>): EmailRecord {
  return {
    id: "m1",
    estateId: "t1",
    threadId: null,
    references: ["<r@x>"],
    sender: { address: "anna@x.test" },
    to: [],
    cc: [],
    bcc: [{ address: "secret@x.test" }],
    originalFilename: "m1.eml",
    importHash: "h",
    importedAt: "2025-03-01T12:00:00.000Z",
    attachments: [],
    ...parts,
  };
}

const bodies = (email: EmailRecord) =>
  sliceSources([email]).map((slice) => JSON.parse(slice.json) as { body: string; part: number; parts: number });

describe("sliceSources", () => {
  test("writes one slice with its keys in order, optional ones left out, no bcc or references", () => {
    const full = record({
      sender: { address: "anna@x.test", displayName: "Anna" },
      to: [{ address: "bo@x.test", displayName: "Bo" }, { address: "cy@x.test" }],
      cc: [{ address: "dee@x.test" }],
      subject: "Valuation",
      sentAt: "2025-02-03T09:05:00.007Z",
      inReplyTo: "<a@x>",
      bodyText: 'Line "one"\n\u0001',
      bodyHtml: "<p>ignored</p>",
    });
    expect(sliceSources([full, record({ id: "m2" })])).toEqual([
      {
        emailId: "m1",
        json:
          '{"id":"m1","date":"2025-02-03T09:05:00.007Z","from":{"address":"anna@x.test","displayName":"Anna"},' +
          '"to":[{"address":"bo@x.test","displayName":"Bo"},{"address":"cy@x.test"}],"cc":[{"address":"dee@x.test"}],' +
          '"subject":"Valuation","body":"Line \\"one\\"\\n\\u0001","replyTo":"<a@x>","part":1,"parts":1}',
      },
      {
        emailId: "m2",
        json: '{"id":"m2","date":null,"from":{"address":"anna@x.test"},"to":[],"cc":[],"body":"","part":1,"parts":1}',
      },
    ]);
  });

  test.each([
    ["exactly one slice's length", SLICE_LENGTH, [[SLICE_LENGTH, 1, 1]]],
    ["one unit more", SLICE_LENGTH + 1, [[SLICE_LENGTH, 1, 2], [1, 2, 2]]],
    ["three slices", 2 * SLICE_LENGTH + 5, [[SLICE_LENGTH, 1, 3], [SLICE_LENGTH, 2, 3], [5, 3, 3]]],
    ["an empty body", 0, [[0, 1, 1]]],
  ])("cuts %s into slices", (_what, length, expected) => {
    const slices = bodies(record({ bodyText: "x".repeat(length) }));
    expect(slices.map((slice) => [slice.body.length, slice.part, slice.parts])).toEqual(expected);
  });

  test.each([
    ["the text body, even when it is empty", { bodyText: "", bodyHtml: "<b>x</b>" }, ""],
    ["the HTML source when there is no text body", { bodyHtml: "<b>x</b>" }, "<b>x</b>"],
    ["the empty text without any body", {}, ""],
  ])("sends %s", (_what, parts, body) => {
    expect(bodies(record(parts))[0].body).toBe(body);
  });

  test("counts UTF-16 code units and escapes a surrogate half cut off at a slice's end", () => {
    const body = `${"x".repeat(SLICE_LENGTH - 1)}\u{1F600}y`;
    const [first, second] = sliceSources([record({ bodyText: body })]);
    expect(first.json).toContain(`"body":"${"x".repeat(SLICE_LENGTH - 1)}\\ud83d"`);
    expect(second.json).toContain('"body":"\\ude00y"');
  });
});

describe("packBatches", () => {
  const text = (length: number) => "x".repeat(length);
  const shape = (texts: string[]) => packBatches(texts).map((batch) => batch.map((t) => t.length));

  test.each([
    ["nothing", [], []],
    ["three texts of 7,100: two fit, the third starts a batch", [7100, 7100, 7100], [[7100, 7100], [7100]]],
    ["texts filling a batch exactly", [8000, 8000, 1], [[8000, 8000], [1]]],
    ["one unit too many", [8000, 8001], [[8000], [8001]]],
    ["an over-long text alone, never split", [10, BATCH_LENGTH + 1, 10], [[10], [BATCH_LENGTH + 1], [10]]],
    ["an over-long text first", [BATCH_LENGTH * 2, 5], [[BATCH_LENGTH * 2], [5]]],
    ["small texts together", [1, 2, 3], [[1, 2, 3]]],
    ["empty texts", [0, 0], [[0, 0]]],
  ])("packs %s", (_what, lengths, expected) => {
    expect(shape(lengths.map(text))).toEqual(expected);
  });

  test("measures the texts' UTF-16 code units", () => {
    expect(shape(["\u{1F600}".repeat(4000), "\u{1F600}".repeat(4000), "a"])).toEqual([
      [8000, 8000],
      [1],
    ]);
  });
});
