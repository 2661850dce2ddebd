// Stored messages as the web UI reads and writes them.

import type { ParsedEmail } from "../import/parsedEmail";

/** One row of a thread's e-mail list: no bodies. */
export interface EmailListRow {
  id: string;
  senderEmail: string;
  sentAt: string | null;
  subject: string | null;
}

/** A sender or recipient; `displayName` is absent when none is stored. */
export interface EmailAddress {
  address: string;
  displayName?: string;
}

export interface AttachmentRow {
  id: string;
  emailId: string;
  filename: string;
  mimeType: string | null;
  sizeBytes: number | null;
  localPath: string | null;
  contentHash: string | null;
}

/** One whole stored message. Optional keys are absent when their column is NULL. */
export interface EmailRecord {
  id: string;
  estateId: string;
  threadId: string | null;
  internetMessageId?: string;
  inReplyTo?: string;
  references: string[];
  sender: EmailAddress;
  to: EmailAddress[];
  cc: EmailAddress[];
  bcc: EmailAddress[];
  subject?: string;
  sentAt?: string;
  bodyText?: string;
  bodyHtml?: string;
  originalFilename: string;
  importHash: string;
  importedAt: string;
  attachments: AttachmentRow[];
}

export interface EmailInsertInput {
  id: string;
  estateId: string;
  email: ParsedEmail;
  importHash: string;
  importedAt: string;
  /** The content digest of each attachment, in the order of `email.attachments`. */
  attachmentHashes: string[];
}

export type InsertOutcome = "imported" | "duplicate";
