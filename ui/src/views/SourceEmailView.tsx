// One stored e-mail in full, as the source against which findings and drafts are checked:
// its headers, its body and the metadata of its attachments. It only reads.

import { Fragment } from "react";
import type { EmailRecord } from "../repositories/emailTypes";
import { formatAddressList } from "./formatAddressList";
import { sanitizeEmailHtml } from "./sanitizeEmailHtml";

export interface SourceEmailViewProps {
  email: EmailRecord;
}

function present(value: string | undefined): value is string {
  return value !== undefined && value !== "";
}

function Body({ email }: SourceEmailViewProps) {
  // Plain text wins, and is given to the page as text, never as markup.
  if (present(email.bodyText)) return <pre>{email.bodyText}</pre>;
  if (present(email.bodyHtml)) {
    return <div dangerouslySetInnerHTML={{ __html: sanitizeEmailHtml(email.bodyHtml) }} />;
  }
  return <p>No message body.</p>;
}

export function SourceEmailView({ email }: SourceEmailViewProps) {
  const references = email.references ?? [];
  const rows: [string, string][] = [
    ["From", formatAddressList([email.sender])],
    ["To", formatAddressList(email.to)],
    ["CC", formatAddressList(email.cc)],
    ["BCC", formatAddressList(email.bcc ?? [])],
    ["Date", email.sentAt ?? "Unknown"],
    ["File", email.originalFilename],
    ["Message-ID", email.internetMessageId ?? "Unknown"],
    ["In-Reply-To", email.inReplyTo ?? "None"],
    ["References", references.length > 0 ? references.join(" ") : "None"],
  ];

  return (
    <article className="source" aria-label="Source email">
      <h2>{present(email.subject) ? email.subject : "(No subject)"}</h2>
      <dl>
        {rows.map(([term, definition]) => (
          <Fragment key={term}>
            <dt>{term}</dt>
            <dd>{definition}</dd>
          </Fragment>
        ))}
      </dl>
      <Body email={email} />
      <h3>Attachments ({email.attachments.length})</h3>
      <p className="muted">Metadata only. Attachment content is not saved or uploaded.</p>
      <ul>
        {email.attachments.map((attachment) => (
          <li key={attachment.id}>
            {attachment.filename} · {attachment.mimeType ?? "Unknown type"} ·{" "}
            {attachment.sizeBytes ?? "?"} bytes
          </li>
        ))}
      </ul>
    </article>
  );
}
