// Turns one .eml text into a ParsedEmail over the MIME parser. It runs inside the parser
// worker; the parser does the decoding of headers, encoded words and transfer encodings, and
// this module only picks out what the import stores and hashes.

import PostalMime, { addressParser, type Address, type Email } from "postal-mime";
import { unicodeLowerCase } from "../lib/lowerCase";
import { setIfPresent } from "../lib/optional";
import { WHITE_SPACE_CHARACTERS, trimWhiteSpace } from "../lib/whiteSpace";
import type { ImportFile } from "./importTypes";
import type { ParsedAddress, ParsedAttachment, ParsedEmail } from "./parsedEmail";

export const EML_UNREADABLE = "Unable to parse this email. Export it again as .eml and retry.";
export const EML_NO_SENDER = "Email has no valid From address. Check the .eml export.";
export const EML_PARSE_FAILED = "Unable to parse this email.";
export const UNNAMED_ATTACHMENT = "unnamed-attachment";

/** A request to the parser worker and its one reply; both are copied between page and worker. */
export interface EmlWorkerRequest {
  id: string;
  file: ImportFile;
}

export type EmlWorkerReply = { id: string; email: ParsedEmail } | { id: string; error?: string };

const WHITE_SPACE = new Set(WHITE_SPACE_CHARACTERS);
const ISO_UTC = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

/** Exactly one "@", neither first nor last, and no white space anywhere. */
function isUsableSender(address: string): boolean {
  const at = address.indexOf("@");
  if (at <= 0 || at === address.length - 1 || address.indexOf("@", at + 1) >= 0) return false;
  for (const c of address) if (WHITE_SPACE.has(c)) return false;
  return true;
}

/** Groups replaced by their members, entries without an address dropped, header order kept. */
function mailboxes(list: Address[] | undefined, out: ParsedAddress[] = []): ParsedAddress[] {
  for (const entry of list ?? []) {
    if (entry.group !== undefined) {
      mailboxes(entry.group, out);
    } else if (entry.address) {
      const record: ParsedAddress = { address: unicodeLowerCase(trimWhiteSpace(entry.address)) };
      if (entry.name) record.displayName = entry.name;
      out.push(record);
    }
  }
  return out;
}

/** Every "<…>" run of the header with something and no angle bracket inside. */
function references(header: string | undefined): string[] {
  return header === undefined ? [] : Array.from(header.matchAll(/<[^<>]+>/g), (m) => m[0]);
}

/** The Date header's point in time, or undefined when it does not read as a date-time. */
function sentAt(date: string | undefined): string | undefined {
  if (date === undefined) return undefined;
  const time = new Date(date);
  if (Number.isNaN(time.getTime())) return undefined;
  // Years outside 0000–9999 have no place in the stored form, whose text order is date order.
  const iso = time.toISOString();
  return ISO_UTC.test(iso) ? iso : undefined;
}

function attachment(part: Email["attachments"][number]): ParsedAttachment {
  const bytes =
    typeof part.content === "string"
      ? new TextEncoder().encode(part.content)
      : new Uint8Array(part.content);
  return {
    filename: part.filename ? part.filename : UNNAMED_ATTACHMENT,
    mimeType: part.mimeType,
    sizeBytes: bytes.length,
    bytes,
  };
}

export class EmlParser {
  /** The message, or a failure whose message is the text to show for the file. */
  async parse(file: ImportFile): Promise<ParsedEmail> {
    let mail: Email;
    try {
      mail = await PostalMime.parse(file.bytes);
    } catch {
      throw new Error(EML_UNREADABLE);
    }

    // The whole From header rather than the parser's first entry: a first group without
    // members must not hide the address after it.
    const fromHeader = mail.headers.find((header) => header.key === "from");
    const [sender] = mailboxes(fromHeader ? addressParser(fromHeader.value) : []);
    if (sender === undefined || !isUsableSender(sender.address)) throw new Error(EML_NO_SENDER);

    const email: ParsedEmail = {
      sender,
      to: mailboxes(mail.to),
      cc: mailboxes(mail.cc),
      bcc: mailboxes(mail.bcc),
      references: references(mail.references),
      originalFilename: file.name,
      attachments: mail.attachments.map(attachment),
    };
    setIfPresent(email, "internetMessageId", mail.messageId);
    setIfPresent(email, "inReplyTo", mail.inReplyTo);
    setIfPresent(email, "subject", mail.subject);
    setIfPresent(email, "sentAt", sentAt(mail.date));
    setIfPresent(email, "bodyText", mail.text);
    setIfPresent(email, "bodyHtml", mail.html);
    return email;
  }
}

/** The worker's message handler: one reply per request, never a throw. */
export async function answerEmlRequest(
  request: EmlWorkerRequest,
  parser: EmlParser = new EmlParser(),
): Promise<EmlWorkerReply> {
  try {
    return { id: request.id, email: await parser.parse(request.file) };
  } catch (failure) {
    const error = failure instanceof Error && failure.message ? failure.message : EML_PARSE_FAILED;
    return { id: request.id, error };
  }
}
