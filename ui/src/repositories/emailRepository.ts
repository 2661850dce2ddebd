// Every SQL text the web UI sends for `emails`, `email_recipients` and `attachments`.
// Messages of the PST import are written natively into the same tables and read back here
// like any other.

import type { Database, SqlCell, SqlParam, Statement } from "../database/types";
import type { ParsedAddress } from "../import/parsedEmail";
import { newId } from "../lib/ids";
import { setIfPresent } from "../lib/optional";
import { normalizeSubject } from "../lib/subject";
import type {
  AttachmentRow,
  EmailAddress,
  EmailInsertInput,
  EmailListRow,
  EmailRecord,
  InsertOutcome,
} from "./emailTypes";

const LIST_SQL =
  "SELECT id, subject, sender_email AS senderEmail, sent_at AS sentAt FROM emails WHERE estate_id = ? ORDER BY sent_at DESC, id";
const GET_SQL = "SELECT * FROM emails WHERE estate_id = ? AND id = ?";
const RECIPIENTS_SQL =
  "SELECT recipient_type,email_address,display_name FROM email_recipients WHERE email_id = ? ORDER BY rowid";
const ATTACHMENTS_SQL =
  "SELECT id,email_id AS emailId,filename,mime_type AS mimeType,size_bytes AS sizeBytes,local_path AS localPath,content_hash AS contentHash FROM attachments WHERE email_id = ? ORDER BY rowid";

// A duplicate is an insert that the unique (estate_id, import_hash) pair turns into no
// change; the recipient and attachment inserts are guarded by the new e-mail's existence,
// so a duplicate adds no row at all.
const INSERT_EMAIL_SQL =
  "INSERT INTO emails (id,estate_id,internet_message_id,in_reply_to,sender_email,sender_name,subject,normalized_subject,sent_at,body_text,body_html,original_filename,import_hash,imported_at,references_json)\n" +
  "        VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(estate_id,import_hash) DO NOTHING";
const INSERT_RECIPIENT_SQL =
  "INSERT INTO email_recipients (id,email_id,recipient_type,email_address,display_name) SELECT ?,?,?,?,? WHERE EXISTS (SELECT 1 FROM emails WHERE id = ?)";
const INSERT_ATTACHMENT_SQL =
  "INSERT INTO attachments (id,email_id,filename,mime_type,size_bytes,content_hash) SELECT ?,?,?,?,?,? WHERE EXISTS (SELECT 1 FROM emails WHERE id = ?)";

type Row = Record<string, SqlCell>;

/** The column's text, or undefined when it is NULL, so that the record's key stays absent. */
function text(row: Row, column: string): string | undefined {
  const value = row[column];
  return value === null || value === undefined ? undefined : String(value);
}

function address(addressValue: SqlCell, displayName: SqlCell): EmailAddress {
  const entry: EmailAddress = { address: String(addressValue) };
  if (displayName !== null && displayName !== undefined) entry.displayName = String(displayName);
  return entry;
}

// The column holds JSON text written by one of the imports. Invalid JSON rejects with the
// JSON reader's message; a valid value that is not a list of texts is read as no references,
// so that readers of the record can always walk the list.
export function parseReferences(json: SqlCell): string[] {
  // "[]", most often stored, is answered without the JSON reader.
  if (json === null || json === undefined || json === "" || json === "[]") return [];
  const value: unknown = JSON.parse(String(json));
  if (!Array.isArray(value)) return [];
  return value.filter((entry): entry is string => typeof entry === "string");
}

export class EmailRepository {
  constructor(readonly db: Database) {}

  /** Newest `sent_at` first (as text), undated last, ties by id. */
  async list(estateId: string): Promise<EmailListRow[]> {
    const rows = await this.db.query({ sql: LIST_SQL, params: [estateId] });
    return rows as unknown as EmailListRow[];
  }

  /** The whole message, or null when the thread has no e-mail of that id. */
  async get(estateId: string, emailId: string): Promise<EmailRecord | null> {
    const [message] = await this.db.query({ sql: GET_SQL, params: [estateId, emailId] });
    if (!message) return null;
    const recipients = await this.db.query({ sql: RECIPIENTS_SQL, params: [emailId] });
    const attachments = await this.db.query({ sql: ATTACHMENTS_SQL, params: [emailId] });

    const byType = (type: string): EmailAddress[] =>
      recipients
        .filter((row) => row.recipient_type === type)
        .map((row) => address(row.email_address, row.display_name));

    const record: EmailRecord = {
      id: emailId,
      estateId,
      threadId: (message.thread_id ?? null) as string | null,
      references: parseReferences(message.references_json),
      sender: address(message.sender_email, message.sender_name),
      to: byType("TO"),
      cc: byType("CC"),
      bcc: byType("BCC"),
      originalFilename: text(message, "original_filename") ?? "",
      importHash: String(message.import_hash),
      importedAt: String(message.imported_at),
      attachments: attachments as unknown as AttachmentRow[],
    };
    setIfPresent(record, "internetMessageId", text(message, "internet_message_id"));
    setIfPresent(record, "inReplyTo", text(message, "in_reply_to"));
    setIfPresent(record, "subject", text(message, "subject"));
    setIfPresent(record, "sentAt", text(message, "sent_at"));
    setIfPresent(record, "bodyText", text(message, "body_text"));
    setIfPresent(record, "bodyHtml", text(message, "body_html"));
    return record;
  }

  /** Stores one message with its recipients and attachments in one transaction. */
  async insert(input: EmailInsertInput): Promise<InsertOutcome> {
    const counts = await this.db.transaction(insertStatements(input));
    return counts[0] === 1 ? "imported" : "duplicate";
  }
}

function insertStatements(input: EmailInsertInput): Statement[] {
  const { id, estateId, email, importHash, importedAt, attachmentHashes } = input;
  const message: SqlParam[] = [
    id,
    estateId,
    email.internetMessageId ?? null,
    email.inReplyTo ?? null,
    email.sender.address,
    email.sender.displayName ?? null,
    email.subject ?? null,
    normalizeSubject(email.subject ?? ""),
    email.sentAt ?? null,
    email.bodyText ?? null,
    email.bodyHtml ?? null,
    email.originalFilename,
    importHash,
    importedAt,
    JSON.stringify(email.references ?? []),
  ];
  const statements: Statement[] = [{ sql: INSERT_EMAIL_SQL, params: message }];

  const recipient = (type: string, entry: ParsedAddress): Statement => ({
    sql: INSERT_RECIPIENT_SQL,
    params: [newId(), id, type, entry.address, entry.displayName ?? null, id],
  });
  for (const entry of email.to) statements.push(recipient("TO", entry));
  for (const entry of email.cc) statements.push(recipient("CC", entry));
  for (const entry of email.bcc ?? []) statements.push(recipient("BCC", entry));

  email.attachments.forEach((attachment, index) => {
    statements.push({
      sql: INSERT_ATTACHMENT_SQL,
      params: [
        newId(),
        id,
        attachment.filename,
        attachment.mimeType ?? null,
        attachment.sizeBytes ?? null,
        attachmentHashes[index] ?? null,
        id,
      ],
    });
  });
  return statements;
}
