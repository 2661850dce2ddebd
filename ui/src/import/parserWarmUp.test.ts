import { EmlParser } from "./emlParser";
import { warmUpRequest } from "./parserWarmUp";

// A warm-up that the parser refused early, or that skipped a decoder, would leave most of
// the parser cold for the file after it.
test("the warm-up message goes through every part of the parser", async () => {
  const email = await new EmlParser().parse(warmUpRequest().file);
  expect(email).toMatchObject({
    sender: { address: "anna.berg@example.com", displayName: "Anna Berg" },
    to: [
      { address: "bo.lind@example.org", displayName: "Bo Lind" },
      { address: "cy@example.net", displayName: "Café Moreau" },
    ],
    cc: [{ address: "dee.okafor@example.com" }],
    subject: "état of the estate",
    sentAt: "2024-01-01T09:00:00.000Z",
    internetMessageId: "<warm-up@example.com>",
    inReplyTo: "<before@example.com>",
    references: ["<first@example.com>", "<before@example.com>"],
  });
  expect(email.bodyText).toContain("at the café;");
  expect(email.bodyHtml).toContain("agreed &amp; the report");
  expect(email.attachments).toHaveLength(1);
  expect(email.attachments[0]).toMatchObject({ filename: "report.pdf", mimeType: "application/pdf" });
  expect(new TextDecoder().decode(email.attachments[0].bytes.slice(0, 8))).toBe("%PDF-1.4");
});
