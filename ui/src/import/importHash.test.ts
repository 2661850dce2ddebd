import { sampleEmail } from "../testing/sampleEmail";
import { computeImportHash, importHashInput, normalizeText, sha256Hex } from "./importHash";
import type { ParsedEmail } from "./parsedEmail";

const encoder = new TextEncoder();
const hashOf = async (email: ParsedEmail) => (await computeImportHash(email)).importHash;
const inputOf = (email: ParsedEmail) =>
  JSON.parse(importHashInput(email, email.attachments.map(() => "h")));

describe("sha256Hex", () => {
  test.each([
    ["", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
    ["abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
  ])("hashes %j to its lower-case hex digest", async (text, hex) => {
    await expect(sha256Hex(encoder.encode(text))).resolves.toBe(hex);
  });
});

describe("normalizeText", () => {
  test.each<[string | undefined, string]>([
    [undefined, ""],
    ["", ""],
    ["a \r\nb\t\rc\u00a0\u3000\n\n", "a\nb\nc"],
    ["\n\n  lead\n\tkept inner  space\n", "lead\n\tkept inner  space"],
    ["line\u2028\nnext\ufeff", "line\nnext"],
    // Outside the white-space set: next line, zero-width space.
    ["a\u0085\nb\u200b", "a\u0085\nb\u200b"],
    ["\r\r\n", ""],
  ])("%j becomes %j", (text, normalized) => {
    expect(normalizeText(text)).toBe(normalized);
  });
});

describe("the hash input's JSON form", () => {
  test("writes the keys in their fixed order with sorted lists", () => {
    const email = sampleEmail({
      to: [{ address: "zed@x" }, { address: "amy@x" }],
      cc: [],
      bcc: undefined,
      references: ["<r1@x>", "<r2@x>"],
      subject: "RE: Fwd:  Valuation  ",
      bodyText: "Body \r\n",
      bodyHtml: undefined,
      attachments: [
        { filename: "b.txt", mimeType: undefined, bytes: new Uint8Array() },
        { filename: "a.pdf", mimeType: "application/pdf", bytes: new Uint8Array() },
      ],
    });
    expect(importHashInput(email, ["11", "22"])).toBe(
      '{"version":1,"messageId":"<m1@example.com>","sender":"anna@example.com",' +
        '"inReplyTo":"<m0@example.com>","references":["<r1@x>","<r2@x>"],' +
        '"to":["amy@x","zed@x"],"cc":[],"bcc":[],"sentAt":"2025-02-03T09:05:00.007Z",' +
        '"subject":"valuation","body":"Body","html":"",' +
        '"attachments":[["a.pdf","application/pdf","22"],["b.txt",null,"11"]]}',
    );
  });

  test("writes nulls for what is absent", () => {
    const email = sampleEmail({
      internetMessageId: undefined,
      inReplyTo: undefined,
      sentAt: undefined,
      subject: undefined,
    });
    expect(inputOf(email)).toMatchObject({
      messageId: null,
      inReplyTo: null,
      sentAt: null,
      subject: "",
    });
  });

  test.each([
    ['"', '\\"'],
    ["\\", "\\\\"],
    ["\b\t\n\f\r", "\\b\\t\\n\\f\\r"],
    ["\u0000\u0001\u000b\u001f", "\\u0000\\u0001\\u000b\\u001f"],
    ["\u007f\u0080\u2028\u2029/é", "\u007f\u0080\u2028\u2029/é"],
    ["\ud800", "\\ud800"],
    ["\udfff", "\\udfff"],
    ["x\udbff\u0041", "x\\udbffA"],
    ["\ud83d\ude00", "\ud83d\ude00"],
  ])("writes %j in a string as %j", (raw, written) => {
    const json = importHashInput(sampleEmail({ sender: { address: `<${raw}>` } }), ["h"]);
    expect(json).toContain(`"sender":"<${written}>"`);
  });

  test("sorts by UTF-16 code units, not by code point or locale", () => {
    const to = ["\uffff@x", "😀@x", "é@x", "z@x", "Z@x"].map((address) => ({ address }));
    expect(inputOf(sampleEmail({ to })).to).toEqual(["Z@x", "z@x", "é@x", "😀@x", "\uffff@x"]);
  });

  test("compares attachments as their comma-joined parts and keeps equal keys in order", () => {
    const attachment = (filename: string, mimeType?: string) => ({
      filename,
      mimeType,
      bytes: new Uint8Array(),
    });
    // "a,b" + no type and "a" + type "b," both join to "a,b,,h".
    const email = sampleEmail({
      attachments: [attachment("a,b"), attachment("a", "b,"), attachment("a")],
    });
    expect(inputOf(email).attachments).toEqual([
      ["a", null, "h"],
      ["a,b", null, "h"],
      ["a", "b,", "h"],
    ]);
    const swapped = sampleEmail({ attachments: [attachment("a", "b,"), attachment("a,b")] });
    expect(inputOf(swapped).attachments).toEqual([
      ["a", "b,", "h"],
      ["a,b", null, "h"],
    ]);
  });

  test.each<[string | undefined, string | null]>([
    ["<m1@example.com>", "<m1@example.com>"],
    ["<a@b@c>", "<a@b@c>"],
    ["<a@b>", "<a@b>"],
    ["m1@example.com", null],
    ["<m1@example.com", null],
    ["<@example.com>", null],
    ["<m1@>", null],
    ["<m1.example.com>", null],
    ["<m 1@example.com>", null],
    ["<m1@exa\u00a0mple.com>", null],
    ["<<m1@example.com>>", null],
    [" <m1@example.com>", null],
    ["", null],
    [undefined, null],
  ])("takes the Message-ID %j as %j", (internetMessageId, messageId) => {
    expect(inputOf(sampleEmail({ internetMessageId })).messageId).toBe(messageId);
  });
});

describe("computeImportHash", () => {
  test("pins the hash of a known message and each attachment's digest", async () => {
    await expect(computeImportHash(sampleEmail())).resolves.toEqual({
      // The SHA-256 of its JSON form as written out by hand, computed outside the app.
      importHash: "77b9965ce1baf20040990b8279dfd4d9ff01149694c8785bbe466d4a30a6231e",
      attachmentHashes: ["039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81"],
    });
  });

  test("counts an attachment without bytes as empty", async () => {
    const email = sampleEmail({
      attachments: [{ filename: "x", bytes: undefined as unknown as Uint8Array }],
    });
    const { attachmentHashes } = await computeImportHash(email);
    expect(attachmentHashes).toEqual([await sha256Hex(new Uint8Array())]);
  });

  const list = (...addresses: string[]) => addresses.map((address) => ({ address }));
  const file = (filename: string, mimeType: string, byte: number, sizeBytes?: number) => ({
    filename,
    mimeType,
    sizeBytes,
    bytes: new Uint8Array([byte]),
  });
  const base = sampleEmail({
    bodyText: "Dear Bo,\n\nsee below.\n",
    bodyHtml: "<p>Dear Bo,</p>\n<p>see below.</p>",
    to: list("bo@example.com", "cy@example.com"),
    cc: list("dee@example.com", "eve@example.com"),
    bcc: list("fay@example.com", "gus@example.com"),
    attachments: [file("a.pdf", "application/pdf", 1, 1), file("b.png", "image/png", 2, 1)],
  });

  test.each<[string, Partial<ParsedEmail>]>([
    [
      "CR LF line ends",
      {
        bodyText: "Dear Bo,\r\n\r\nsee below.\r\n",
        bodyHtml: "<p>Dear Bo,</p>\r<p>see below.</p>",
      },
    ],
    [
      "trailing white space",
      {
        bodyText: "Dear Bo,  \n\u00a0\nsee below.\t\n\n\n",
        bodyHtml: "  <p>Dear Bo,</p> \n<p>see below.</p>\u3000",
      },
    ],
    [
      "display names",
      {
        sender: { address: "anna@example.com", displayName: "A. Berg" },
        to: [{ address: "bo@example.com", displayName: "Bo B" }, { address: "cy@example.com" }],
      },
    ],
    ["further reply and forward prefixes", { subject: "Fwd: RE: re:Valuation " }],
    ["the subject's letter case", { subject: "VALUATION" }],
    [
      "address order",
      {
        to: list("cy@example.com", "bo@example.com"),
        cc: list("eve@example.com", "dee@example.com"),
        bcc: list("gus@example.com", "fay@example.com"),
      },
    ],
    [
      "attachment order and sizes",
      { attachments: [file("b.png", "image/png", 2, 9), file("a.pdf", "application/pdf", 1)] },
    ],
    ["the file name", { originalFilename: "other name.eml" }],
  ])("does not change with %s", async (_, change) => {
    await expect(hashOf({ ...base, ...change })).resolves.toBe(await hashOf(base));
  });

  test.each<[string, Partial<ParsedEmail>]>([
    ["the body's inner white space", { bodyText: "Dear  Bo,\n\nsee below.\n" }],
    ["a line's leading white space", { bodyText: "Dear Bo,\n\n see below.\n" }],
    ["the HTML body", { bodyHtml: "<p>Dear Bo</p>" }],
    ["an address's letter case", { to: list("BO@example.com", "cy@example.com") }],
    [
      "moving an address from To to Cc",
      {
        to: list("cy@example.com"),
        cc: list("bo@example.com", "dee@example.com", "eve@example.com"),
      },
    ],
    [
      "an attachment's content",
      { attachments: [base.attachments[0], file("b.png", "image/png", 3, 1)] },
    ],
    ["an attachment's name", { attachments: [base.attachments[0], file("c.png", "image/png", 2)] }],
    ["an attachment's type", { attachments: [base.attachments[0], file("b.png", "image/gif", 2)] }],
    ["the sending time", { sentAt: "2025-02-03T09:05:00.008Z" }],
    ["the references", { references: [] }],
    ["a valid Message-ID", { internetMessageId: "<m2@example.com>" }],
  ])("changes with %s", async (_, change) => {
    await expect(hashOf({ ...base, ...change })).resolves.not.toBe(await hashOf(base));
  });

  test("hashes Message-IDs without angle brackets as none, so such messages are one", async () => {
    const first = await hashOf({ ...base, internetMessageId: "m1@example.com" });
    expect(await hashOf({ ...base, internetMessageId: "m2@example.com" })).toBe(first);
    expect(await hashOf({ ...base, internetMessageId: undefined })).toBe(first);
  });

  test("counts an absent Bcc list as empty", async () => {
    const withoutBcc = { ...base, bcc: undefined };
    await expect(hashOf({ ...withoutBcc, bcc: [] })).resolves.toBe(await hashOf(withoutBcc));
  });
});
