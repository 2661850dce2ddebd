// The identity of an .eml or mbox message: a SHA-256 over a fixed JSON form of what makes it
// the same message. Display names, the file name, attachment sizes and the order of
// addresses and attachments are left out or sorted, so that a re-export of the same mail is
// recognised as a duplicate. Any change here changes which messages count as stored already.

import { normalizeSubject } from "../lib/subject";
import { WHITE_SPACE_CHARACTERS, trimWhiteSpace } from "../lib/whiteSpace";
import type { ParsedEmail } from "./parsedEmail";

export interface ImportHashes {
  importHash: string;
  attachmentHashes: string[];
}

const WHITE_SPACE = new Set(WHITE_SPACE_CHARACTERS);

/** Lower-case hexadecimal SHA-256 of the bytes, through the web view's digest. */
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as BufferSource));
  let hex = "";
  for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
  return hex;
}

function trimLineEnd(line: string): string {
  let end = line.length;
  while (end > 0 && WHITE_SPACE.has(line[end - 1])) end--;
  return line.slice(0, end);
}

/** One line-end form, no trailing white space on any line, none at either end. */
export function normalizeText(text: string | undefined): string {
  const lines = (text ?? "").replace(/\r\n?/g, "\n").split("\n");
  return trimWhiteSpace(lines.map(trimLineEnd).join("\n"));
}

function isInnerCharacter(c: string): boolean {
  return c !== "<" && c !== ">" && !WHITE_SPACE.has(c);
}

/** The Message-ID when it is "<", local part, "@", domain, ">" without white space; else null. */
function hashedMessageId(id: string | undefined): string | null {
  if (id === undefined || id.length < 5 || id[0] !== "<" || id[id.length - 1] !== ">") return null;
  const inner = id.slice(1, -1);
  for (const c of inner) if (!isInnerCharacter(c)) return null;
  const at = inner.indexOf("@", 1);
  return at > 0 && at < inner.length - 1 ? id : null;
}

// Plain < and > compare UTF-16 code units, unlike localeCompare; Array.prototype.sort is
// stable, so equal keys keep their order.
function byCodeUnits<T>(items: T[], key: (item: T) => string): T[] {
  return items
    .map((item) => ({ item, key: key(item) }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0))
    .map(({ item }) => item);
}

const addresses = (list: { address: string }[] | undefined): string[] =>
  byCodeUnits(
    (list ?? []).map((entry) => entry.address),
    (address) => address,
  );

/**
 * The JSON text that is hashed. JSON.stringify writes exactly the form this identity needs:
 * no white space; quotation mark and backslash escaped; \b \t \n \f \r; other controls and
 * unpaired surrogates as \u with lower-case hex; everything else (U+007F, U+2028, …) as is.
 * Keys are written in the order they are created here.
 */
export function importHashInput(email: ParsedEmail, attachmentHashes: string[]): string {
  const attachments = byCodeUnits(
    email.attachments.map((attachment, index) => [
      attachment.filename,
      attachment.mimeType ?? null,
      attachmentHashes[index],
    ]),
    (parts) => parts.map((part) => part ?? "").join(","),
  );
  return JSON.stringify({
    version: 1,
    messageId: hashedMessageId(email.internetMessageId),
    sender: email.sender.address,
    inReplyTo: email.inReplyTo ?? null,
    references: email.references ?? [],
    to: addresses(email.to),
    cc: addresses(email.cc),
    bcc: addresses(email.bcc),
    sentAt: email.sentAt ?? null,
    subject: normalizeSubject(email.subject ?? ""),
    body: normalizeText(email.bodyText),
    html: normalizeText(email.bodyHtml),
    attachments,
  });
}

/** The message's import hash and each attachment's content digest, in attachment order. */
export async function computeImportHash(email: ParsedEmail): Promise<ImportHashes> {
  const attachmentHashes = await Promise.all(
    email.attachments.map((attachment) => sha256Hex(attachment.bytes ?? new Uint8Array())),
  );
  const input = new TextEncoder().encode(importHashInput(email, attachmentHashes));
  return { importHash: await sha256Hex(input), attachmentHashes };
}

