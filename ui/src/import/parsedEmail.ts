// A message as the .eml and mbox import hands it over for storing. Optional keys are
// absent when the message has no such header or part.

export interface ParsedAddress {
  /** Trimmed and lower-cased. */
  address: string;
  displayName?: string;
}

export interface ParsedAttachment {
  filename: string;
  mimeType?: string;
  sizeBytes?: number;
  bytes: Uint8Array;
}

export interface ParsedEmail {
  sender: ParsedAddress;
  to: ParsedAddress[];
  cc: ParsedAddress[];
  bcc?: ParsedAddress[];
  internetMessageId?: string;
  inReplyTo?: string;
  references: string[];
  subject?: string;
  sentAt?: string;
  bodyText?: string;
  bodyHtml?: string;
  originalFilename: string;
  attachments: ParsedAttachment[];
}
