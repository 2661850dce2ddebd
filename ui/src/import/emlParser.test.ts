import {
  answerEmlRequest,
  EML_NO_SENDER,
  EML_PARSE_FAILED,
  EML_UNREADABLE,
  EmlParser,
} from "./emlParser";
import { computeImportHash } from "./importHash";
import type { ParsedEmail } from "./parsedEmail";

const encoder = new TextEncoder();

/** An .eml text from its lines, with the CR LF line ends mail is stored with. */
const eml = (...lines: string[]) => encoder.encode(lines.join("\r\n"));
const parse = (bytes: Uint8Array, name = "mail.eml") => new EmlParser().parse({ name, bytes });

// A message as a mail program writes it: encoded words, a group, a multipart body with both
// text forms, a named and an unnamed attachment.
const GOLDEN = eml(
  "Return-Path: <anna.berg@example.com>",
  "Message-ID: <CAF1234.golden@mail.example.com>",
  "In-Reply-To: <prev@example.com>",
  "References: <root@example.com> junk <prev@example.com> <> <a<b@x>",
  "Date: Mon, 3 Feb 2025 10:05:00 +0100",
  "From: =?UTF-8?Q?Anna_B=C3=B6rg?= <Anna.Berg@Example.COM>",
  'To: "Bo, Chief" <bo@example.com>, cy@example.com',
  "Cc: Team: dee@example.com, Eve <eve@example.com>;",
  "Subject: =?UTF-8?B?UmU6IFZhbHVhdGlvbiDigJMgZmluYWw=?=",
  "MIME-Version: 1.0",
  'Content-Type: multipart/mixed; boundary="outer"',
  "",
  "--outer",
  'Content-Type: multipart/alternative; boundary="inner"',
  "",
  "--inner",
  "Content-Type: text/plain; charset=utf-8",
  "Content-Transfer-Encoding: quoted-printable",
  "",
  "Dear Bo,",
  "",
  "the valuation is attached. Gr=C3=BC=C3=9Fe",
  "--inner",
  "Content-Type: text/html; charset=utf-8",
  "",
  "<p>Dear Bo,</p><p>the valuation is attached.</p>",
  "--inner--",
  "--outer",
  'Content-Type: application/pdf; name="valuation.pdf"',
  'Content-Disposition: attachment; filename="valuation.pdf"',
  "Content-Transfer-Encoding: base64",
  "",
  "JVBERi0xLjQK",
  "--outer",
  "Content-Type: application/octet-stream",
  "Content-Disposition: attachment",
  "Content-Transfer-Encoding: base64",
  "",
  "AAECAw==",
  "--outer--",
  "",
);

describe("EmlParser", () => {
  test("takes every stored part of a real-shaped multipart message", async () => {
    const email = await parse(GOLDEN, "golden.eml");
    expect(email).toEqual<ParsedEmail>({
      sender: { address: "anna.berg@example.com", displayName: "Anna Börg" },
      to: [{ address: "bo@example.com", displayName: "Bo, Chief" }, { address: "cy@example.com" }],
      cc: [{ address: "dee@example.com" }, { address: "eve@example.com", displayName: "Eve" }],
      bcc: [],
      internetMessageId: "<CAF1234.golden@mail.example.com>",
      inReplyTo: "<prev@example.com>",
      references: ["<root@example.com>", "<prev@example.com>", "<b@x>"],
      subject: "Re: Valuation – final",
      sentAt: "2025-02-03T09:05:00.000Z",
      bodyText: "Dear Bo,\n\nthe valuation is attached. Grüße",
      bodyHtml: "<p>Dear Bo,</p><p>the valuation is attached.</p>",
      originalFilename: "golden.eml",
      attachments: [
        {
          filename: "valuation.pdf",
          mimeType: "application/pdf",
          sizeBytes: 9,
          bytes: encoder.encode("%PDF-1.4\n"),
        },
        {
          filename: "unnamed-attachment",
          mimeType: "application/octet-stream",
          sizeBytes: 4,
          bytes: new Uint8Array([0, 1, 2, 3]),
        },
      ],
    });
  });

  // The MIME parser's output feeds the import hash: if an upgrade of the parser changes what
  // it makes of this message, stored messages would be imported again, so this must fail.
  test("pins the import hash of the golden message", async () => {
    const { importHash } = await computeImportHash(await parse(GOLDEN, "golden.eml"));
    expect(importHash).toBe("685d547f6b757e58f84820b04d29a786faaeb6bbaa6edece3a6b65ba3c2be877");
  });

  test.each<[string, string[], Partial<ParsedEmail>]>([
    [
      "takes the first member of a From group",
      ["From: Partners: Anna <anna@x.com>, bo@x.com;", "", "hi"],
      { sender: { address: "anna@x.com", displayName: "Anna" } },
    ],
    [
      "looks past a From group without members",
      ["From: Nobody:;, Carl <carl@x.com>", "", "hi"],
      { sender: { address: "carl@x.com", displayName: "Carl" } },
    ],
    [
      "trims and lower-cases addresses with the full Unicode mapping",
      ["From: <ANNA@EXAMPLE.COM>", "To: <İDA@x.com>", "Bcc: x@Y.com", "", "hi"],
      {
        sender: { address: "anna@example.com" },
        to: [{ address: "i\u0307da@x.com" }],
        bcc: [{ address: "x@y.com" }],
      },
    ],
    [
      "keeps recipient addresses that would not do as a sender",
      ["From: a@x.com", "To: Team: undisclosed;, bogus@, @x.com", "", "hi"],
      { to: [{ address: "bogus@" }, { address: "@x.com" }] },
    ],
    [
      "decodes encoded words of other character sets",
      ["From: =?ISO-8859-1?Q?J=F6rg?= <j@x.com>", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=", "", "hi"],
      { sender: { address: "j@x.com", displayName: "Jörg" }, subject: "Grüße" },
    ],
    [
      "leaves sentAt absent for a Date that is not a date-time",
      ["From: a@x.com", "Date: sometime next week", "", "hi"],
      { sentAt: undefined },
    ],
    [
      "leaves sentAt absent for a year beyond the stored form",
      ["From: a@x.com", "Date: Sat, 1 Jan 10000 00:00:00 +0000", "", "hi"],
      { sentAt: undefined },
    ],
    [
      "reads a Date in another zone as UTC",
      ["From: a@x.com", "Date: Tue, 31 Dec 2024 23:30:00 -0130", "", "hi"],
      { sentAt: "2025-01-01T01:00:00.000Z" },
    ],
    [
      "leaves the text body absent for an HTML-only message",
      ["From: a@x.com", "Content-Type: text/html", "", "<b>hi</b>"],
      { bodyText: undefined, bodyHtml: "<b>hi</b>\n" },
    ],
    [
      "keeps a text attachment's content as the bytes it decodes to",
      [
        "From: a@x.com",
        'Content-Type: multipart/mixed; boundary="b"',
        "",
        "--b",
        "Content-Type: text/plain; charset=iso-8859-1",
        'Content-Disposition: attachment; filename="notes.txt"',
        "Content-Transfer-Encoding: quoted-printable",
        "",
        "h=E9",
        "--b--",
      ],
      {
        attachments: [
          {
            filename: "notes.txt",
            mimeType: "text/plain",
            sizeBytes: 2,
            bytes: new Uint8Array([0x68, 0xe9]),
          },
        ],
      },
    ],
  ])("%s", async (_, lines, expected) => {
    const email = await parse(eml(...lines));
    for (const [key, value] of Object.entries(expected)) {
      expect(email[key as keyof ParsedEmail], key).toEqual(value);
      if (value === undefined) expect(key in email, key).toBe(false);
    }
  });

  test.each<[string, Uint8Array]>([
    ["no From header", eml("To: a@x.com", "Subject: hi", "", "body")],
    ["an empty From header", eml("From: ", "", "body")],
    ["a From name without address", eml("From: Anna Berg", "", "body")],
    ["a From address without @", eml("From: <nobody>", "", "body")],
    ["a From address with @ at its end", eml("From: <nobody@>", "", "body")],
    ["a From address with two @", eml("From: <a@b@c>", "", "body")],
    ["a From address beginning with @", eml("From: @x.com", "", "body")],
    ["a From address holding white space", eml('From: "a b"@x.com', "", "body")],
    ["a 0-byte file", new Uint8Array()],
    ["binary garbage", Uint8Array.from({ length: 4096 }, (_, i) => (i * 7919 + 13) % 256)],
  ])("fails %s with the no-sender text", async (_, bytes) => {
    await expect(parse(bytes)).rejects.toThrow(EML_NO_SENDER);
  });

  test.each<[string, Uint8Array, Partial<ParsedEmail>]>([
    [
      "a multipart body whose boundary never comes",
      eml("From: a@x.com", 'Content-Type: multipart/mixed; boundary="never"', "", "just text", ""),
      {},
    ],
    [
      "a multipart body cut off inside a part",
      eml(
        "From: a@x.com",
        'Content-Type: multipart/mixed; boundary="b"',
        "",
        "--b",
        "Content-Type: text/plain",
        "",
        "cut",
      ),
      { bodyText: "cut\n" },
    ],
    [
      "broken base64",
      eml("From: a@x.com", "Content-Transfer-Encoding: base64", "", "!!!*** not base64 ==="),
      {},
    ],
    [
      "an unknown character set",
      eml("From: a@x.com", "Content-Type: text/plain; charset=x-no-such-charset", "", "plain"),
      {},
    ],
    [
      "bytes that are not UTF-8 in a UTF-8 header",
      new Uint8Array([...eml("From: a@x.com", "Subject: bad "), 0xff, 0xfe, ...eml("", "", "hi")]),
      {},
    ],
    [
      "a malformed encoded word",
      eml("From: a@x.com", "Subject: =?UTF-8?B?###?= =?bogus", "", "body"),
      {},
    ],
  ])("parses %s without failing", async (_, bytes, expected) => {
    const email = await parse(bytes);
    expect(email.sender.address).toBe("a@x.com");
    expect(email).toMatchObject(expected);
  });

  test("fails a message the MIME parser gives up on with the unreadable text", async () => {
    // Deeper MIME nesting than the parser accepts.
    const lines = ["From: a@x.com"];
    for (let depth = 0; depth < 300; depth++) {
      lines.push(`Content-Type: multipart/mixed; boundary="b${depth}"`, "", `--b${depth}`);
    }
    await expect(parse(eml(...lines, "Content-Type: text/plain", "", "deep"))).rejects.toThrow(
      EML_UNREADABLE,
    );
  });
});

describe("the parser worker's message handler", () => {
  test("answers the parsed message with the request's id, in a form that copies", async () => {
    const reply = await answerEmlRequest({ id: "r1", file: { name: "golden.eml", bytes: GOLDEN } });
    expect(reply).toEqual({ id: "r1", email: await parse(GOLDEN, "golden.eml") });
    expect(structuredClone(reply)).toEqual(reply);
  });

  test("answers the parser's failure text as the error", async () => {
    const file = { name: "x.eml", bytes: eml("", "x") };
    const reply = await answerEmlRequest({ id: "r2", file });
    expect(reply).toEqual({ id: "r2", error: EML_NO_SENDER });
  });

  test.each<[string, unknown, string]>([
    ["its own message", new Error("Out of memory"), "Out of memory"],
    ["the general text for an error without message", new Error(""), EML_PARSE_FAILED],
    ["the general text for a thrown value that is no error", { code: 1 }, EML_PARSE_FAILED],
  ])("answers any other failure with %s", async (_, thrown, text) => {
    const parser = { parse: () => Promise.reject(thrown) } as unknown as EmlParser;
    const file = { name: "x.eml", bytes: GOLDEN };
    const reply = await answerEmlRequest({ id: "r3", file }, parser);
    expect(reply).toEqual({ id: "r3", error: text });
  });
});
