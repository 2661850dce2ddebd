// The chosen e-mails as the model reads them: each body cut into slices, each slice one
// compact JSON text, and the texts packed into batches that keep every prompt small.
// Lengths are UTF-16 code units of the JSON texts, escapes included.

import type { EmailAddress, EmailRecord } from "../repositories/emailTypes";

/** Code units of body text per slice. */
export const SLICE_LENGTH = 8_000;
/** Code units of slice or finding texts per batch; a longer single text is a batch alone. */
export const BATCH_LENGTH = 16_000;

/** One slice's JSON text and the e-mail it comes from. */
export interface SourceSliceText {
  emailId: string;
  json: string;
}

function person(entry: EmailAddress): EmailAddress {
  return entry.displayName === undefined
    ? { address: entry.address }
    : { address: entry.address, displayName: entry.displayName };
}

// A stored plain-text body wins even when it is empty; markup is sent only without one.
function bodyOf(email: EmailRecord): string {
  return email.bodyText ?? email.bodyHtml ?? "";
}

/**
 * The slices of the e-mails in the given order. A cut may fall inside a surrogate pair;
 * JSON.stringify writes such a lone half as a \u escape, so every text stays valid.
 */
export function sliceSources(emails: readonly EmailRecord[]): SourceSliceText[] {
  const slices: SourceSliceText[] = [];
  for (const email of emails) {
    const body = bodyOf(email);
    const parts = Math.max(1, Math.ceil(body.length / SLICE_LENGTH));
    for (let part = 1; part <= parts; part++) {
      // Keys are written in this order; the optional ones are left out, not null.
      const slice = {
        id: email.id,
        date: email.sentAt ?? null,
        from: person(email.sender),
        to: email.to.map(person),
        cc: email.cc.map(person),
        subject: email.subject,
        body: body.slice((part - 1) * SLICE_LENGTH, part * SLICE_LENGTH),
        replyTo: email.inReplyTo,
        part,
        parts,
      };
      slices.push({ emailId: email.id, json: JSON.stringify(slice) });
    }
  }
  return slices;
}

/**
 * Groups the texts in order into batches whose own lengths add up to at most BATCH_LENGTH;
 * a text is never split, and one longer than the limit forms a batch of its own.
 */
export function packBatches(texts: readonly string[]): string[][] {
  const batches: string[][] = [];
  let current: string[] = [];
  let length = 0;
  for (const text of texts) {
    if (length + text.length > BATCH_LENGTH && current.length > 0) {
      batches.push(current);
      current = [];
      length = 0;
    }
    current.push(text);
    length += text.length;
  }
  if (current.length > 0) batches.push(current);
  return batches;
}
