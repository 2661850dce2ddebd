// Stored threads and e-mails for research tests: each e-mail is the sample message with the
// given parts replaced, stored through the e-mail repository as an import would store it.

import type { ParsedEmail } from "../import/parsedEmail";
import type { EmailRepository } from "../repositories/emailRepository";
import { sampleEmail } from "./sampleEmail";

export { addEstate } from "./storedRows";

/** A plain message: no names, no HTML, nothing that a test's phrase could hit by chance. */
export function plainEmail(parts: Partial<ParsedEmail>): Partial<ParsedEmail> {
  return {
    sender: { address: "sender@plain.test" },
    to: [],
    cc: [],
    subject: "Note",
    bodyText: "Nothing here.",
    bodyHtml: undefined,
    ...parts,
  };
}

/**
 * Stores one e-mail. Parts set to undefined are stored as NULL; the sample's threading
 * headers are dropped unless given, so that only the test's own links connect e-mails.
 */
export async function storeEmail(
  emails: EmailRepository,
  estateId: string,
  id: string,
  parts: Partial<ParsedEmail> = {},
): Promise<void> {
  const email = sampleEmail({
    internetMessageId: undefined,
    inReplyTo: undefined,
    references: [],
    attachments: [],
    ...parts,
  });
  for (const key of Object.keys(email) as (keyof ParsedEmail)[]) {
    if (email[key] === undefined) delete email[key];
  }
  const outcome = await emails.insert({
    id,
    estateId,
    email,
    importHash: `${estateId}/${id}`,
    importedAt: "2025-03-01T12:00:00.000Z",
    attachmentHashes: [],
  });
  if (outcome !== "imported") throw new Error(`${id} was not stored`);
}
