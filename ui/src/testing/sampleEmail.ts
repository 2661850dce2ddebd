// A parsed message with every part filled in, for tests that store e-mail.

import type { ParsedEmail } from "../import/parsedEmail";

export function sampleEmail(overrides: Partial<ParsedEmail> = {}): ParsedEmail {
  return {
    sender: { address: "anna@example.com", displayName: "Anna Berg" },
    to: [
      { address: "bo@example.com", displayName: "Bo" },
      { address: "cy@example.com" },
    ],
    cc: [{ address: "dee@example.com", displayName: "Dee" }],
    internetMessageId: "<m1@example.com>",
    inReplyTo: "<m0@example.com>",
    references: ["<m0@example.com>"],
    subject: "Re: Valuation",
    sentAt: "2025-02-03T09:05:00.007Z",
    bodyText: "See the attached valuation.",
    bodyHtml: "<p>See the attached valuation.</p>",
    originalFilename: "valuation.eml",
    attachments: [
      {
        filename: "valuation.pdf",
        mimeType: "application/pdf",
        sizeBytes: 3,
        bytes: new Uint8Array([1, 2, 3]),
      },
    ],
    ...overrides,
  };
}
