import { DATABASE_FAILED, useNativeDatabase } from "../testing/nativeDatabase";
import { RecordingDatabase } from "../testing/recordingDatabase";
import { sampleEmail } from "../testing/sampleEmail";
import { EmailRepository } from "./emailRepository";
import type { EmailInsertInput } from "./emailTypes";
import { addEstate, count } from "../testing/storedRows";

function input(overrides: Partial<EmailInsertInput> = {}): EmailInsertInput {
  return {
    id: "mail-1",
    estateId: "t1",
    email: sampleEmail(),
    importHash: "a".repeat(64),
    importedAt: "2025-03-01T12:00:00.000Z",
    attachmentHashes: ["b".repeat(64)],
    ...overrides,
  };
}

describe("EmailRepository", () => {
  const native = useNativeDatabase();
  let emails: EmailRepository;

  beforeEach(async () => {
    emails = new EmailRepository(native());
    await addEstate(native(), "t1");
    await addEstate(native(), "t2");
  });

  test("stores a message once per thread: imported, then duplicate without any new row", async () => {
    await expect(emails.insert(input())).resolves.toBe("imported");
    await expect(emails.insert(input({ id: "mail-2" }))).resolves.toBe("duplicate");
    expect(await count(native(), "emails")).toBe(1);
    expect(await count(native(), "email_recipients")).toBe(3);
    expect(await count(native(), "attachments")).toBe(1);
    await expect(emails.get("t1", "mail-2")).resolves.toBeNull();
  });

  test("stores the same message in two threads", async () => {
    await expect(emails.insert(input())).resolves.toBe("imported");
    await expect(emails.insert(input({ id: "mail-2", estateId: "t2" }))).resolves.toBe("imported");
    expect(await count(native(), "emails")).toBe(2);
  });

  test("reads back a stored message whole", async () => {
    await emails.insert(input());
    await expect(emails.get("t1", "mail-1")).resolves.toEqual({
      id: "mail-1",
      estateId: "t1",
      threadId: null,
      internetMessageId: "<m1@example.com>",
      inReplyTo: "<m0@example.com>",
      references: ["<m0@example.com>"],
      sender: { address: "anna@example.com", displayName: "Anna Berg" },
      to: [{ address: "bo@example.com", displayName: "Bo" }, { address: "cy@example.com" }],
      cc: [{ address: "dee@example.com", displayName: "Dee" }],
      bcc: [],
      subject: "Re: Valuation",
      sentAt: "2025-02-03T09:05:00.007Z",
      bodyText: "See the attached valuation.",
      bodyHtml: "<p>See the attached valuation.</p>",
      originalFilename: "valuation.eml",
      importHash: "a".repeat(64),
      importedAt: "2025-03-01T12:00:00.000Z",
      attachments: [
        {
          id: expect.any(String),
          emailId: "mail-1",
          filename: "valuation.pdf",
          mimeType: "application/pdf",
          sizeBytes: 3,
          localPath: null,
          contentHash: "b".repeat(64),
        },
      ],
    });
    const [row] = await native().query({
      sql: "SELECT normalized_subject, references_json FROM emails WHERE id = ?",
      params: ["mail-1"],
    });
    expect(row).toEqual({ normalized_subject: "valuation", references_json: '["<m0@example.com>"]' });
  });

  test("a message without optional parts stores NULLs, an empty subject key and []", async () => {
    const bare = sampleEmail({
      sender: { address: "anna@example.com" },
      to: [],
      cc: [],
      references: [],
      attachments: [],
    });
    const optional = ["internetMessageId", "inReplyTo", "subject", "sentAt", "bodyText", "bodyHtml"] as const;
    for (const key of optional) delete bare[key];
    await emails.insert(input({ email: bare, attachmentHashes: [] }));

    const [row] = await native().query({
      sql: "SELECT internet_message_id, in_reply_to, sender_name, subject, normalized_subject, sent_at, body_text, body_html, references_json FROM emails",
      params: [],
    });
    expect(row).toEqual({
      internet_message_id: null,
      in_reply_to: null,
      sender_name: null,
      subject: null,
      normalized_subject: "",
      sent_at: null,
      body_text: null,
      body_html: null,
      references_json: "[]",
    });
    const record = await emails.get("t1", "mail-1");
    expect(record).toMatchObject({ references: [], to: [], cc: [], bcc: [], attachments: [] });
    for (const key of optional) expect(record).not.toHaveProperty(key);
    expect(record!.sender).toEqual({ address: "anna@example.com" });
  });

  test("an empty subject or body is stored as empty text, not as NULL", async () => {
    await emails.insert(input({ email: sampleEmail({ subject: "", bodyText: "" }) }));
    const record = await emails.get("t1", "mail-1");
    expect(record).toMatchObject({ subject: "", bodyText: "" });
  });

  test("sends the message first, then TO, CC and BCC recipients, then attachments", async () => {
    const db = new RecordingDatabase(native());
    const email = sampleEmail({
      bcc: [{ address: "eve@example.com" }],
      attachments: [
        { filename: "a.txt", bytes: new Uint8Array() },
        { filename: "b.txt", mimeType: "text/plain", sizeBytes: 0, bytes: new Uint8Array() },
      ],
    });
    await new EmailRepository(db).insert(input({ email, attachmentHashes: ["h-a", "h-b"] }));

    const [statements] = db.transactions();
    const recipients = statements.slice(1, 5).map((s) => [s.params[2], s.params[3]]);
    expect(recipients).toEqual([
      ["TO", "bo@example.com"],
      ["TO", "cy@example.com"],
      ["CC", "dee@example.com"],
      ["BCC", "eve@example.com"],
    ]);
    const attachments = statements.slice(5).map((s) => s.params.slice(2, 6));
    expect(attachments).toEqual([
      ["a.txt", null, null, "h-a"],
      ["b.txt", "text/plain", 0, "h-b"],
    ]);
    expect(statements).toHaveLength(7);
    const ids = statements.slice(1).map((s) => s.params[0]);
    expect(new Set(ids).size).toBe(ids.length);
  });

  test("a message that breaks a constraint stores nothing and rejects with the native text", async () => {
    const noSender = sampleEmail({ sender: { address: undefined as unknown as string } });
    await expect(emails.insert(input({ email: noSender }))).rejects.toBe(DATABASE_FAILED);
    expect(await count(native(), "emails")).toBe(0);
    expect(await count(native(), "email_recipients")).toBe(0);
    expect(await count(native(), "attachments")).toBe(0);
  });

  test("get answers null for an e-mail of another thread or an unknown id, reading nothing more", async () => {
    await emails.insert(input());
    const db = new RecordingDatabase(native());
    const reader = new EmailRepository(db);
    await expect(reader.get("t2", "mail-1")).resolves.toBeNull();
    await expect(reader.get("t1", "missing")).resolves.toBeNull();
    expect(db.calls).toHaveLength(2);
  });

  // Three plain queries, no transaction: reading a message must not take the write path.
  test("get reads the message, its recipients and its attachments as separate queries", async () => {
    await emails.insert(input());
    const db = new RecordingDatabase(native());
    await expect(new EmailRepository(db).get("t1", "mail-1")).resolves.not.toBeNull();
    expect(db.calls.map((call) => [call.command, call.statements.length])).toEqual([
      ["db_query", 1],
      ["db_query", 1],
      ["db_query", 1],
    ]);
  });

  test("lists newest first as text, undated last, ties by id, without bodies", async () => {
    const dated = [
      ["m-b", "2025-02-01T10:00:00.000Z"],
      ["m-a", "2025-02-01T10:00:00.000Z"],
      ["m-pst", "2025-03-01T08:00:00+00:00"],
      ["m-undated", undefined],
      ["m-old", "2024-12-31T23:59:59.999Z"],
    ] as const;
    for (const [id, sentAt] of dated) {
      const email = sampleEmail({ sentAt, subject: `Subject ${id}` });
      await emails.insert(input({ id, email, importHash: id }));
    }
    await emails.insert(input({ id: "other", estateId: "t2" }));

    const list = await emails.list("t1");
    expect(list.map((row) => row.id)).toEqual(["m-pst", "m-a", "m-b", "m-old", "m-undated"]);
    expect(list[4]).toEqual({
      id: "m-undated",
      subject: "Subject m-undated",
      senderEmail: "anna@example.com",
      sentAt: null,
    });
  });

  test("reads messages stored by the PST import: types, NULL columns and storage order", async () => {
    const db = native();
    await db.transaction([
      {
        sql: "INSERT INTO emails (id,estate_id,sender_email,import_hash,imported_at) VALUES ('pst-1','t1','a@x.test','pst-v1:00','2025-01-01T00:00:00+00:00')",
        params: [],
      },
      ...[
        ["pst-1-r0", "CC", "c1@x.test", null],
        ["pst-1-r1", "TO", "t1@x.test", "First"],
        ["pst-1-r2", "BCC", "b1@x.test", null],
        ["pst-1-r3", "OTHER", "o@x.test", null],
        ["pst-1-r4", "TO", "t2@x.test", null],
      ].map((params) => ({
        sql: "INSERT INTO email_recipients (id,email_id,recipient_type,email_address,display_name) VALUES (?,'pst-1',?,?,?)",
        params,
      })),
      {
        sql:
          "INSERT INTO attachments (id,email_id,filename)" +
          " VALUES ('pst-1-a1','pst-1','z.bin'), ('pst-1-a0','pst-1','a.bin')",
        params: [],
      },
    ]);

    const record = await emails.get("t1", "pst-1");
    expect(record).toMatchObject({
      references: [],
      originalFilename: "",
      sender: { address: "a@x.test" },
      to: [{ address: "t1@x.test", displayName: "First" }, { address: "t2@x.test" }],
      cc: [{ address: "c1@x.test" }],
      bcc: [{ address: "b1@x.test" }],
    });
    expect(record!.sender).not.toHaveProperty("displayName");
    const bare = { mimeType: null, sizeBytes: null, localPath: null, contentHash: null };
    expect(record!.attachments).toEqual([
      { id: "pst-1-a1", emailId: "pst-1", filename: "z.bin", ...bare },
      { id: "pst-1-a0", emailId: "pst-1", filename: "a.bin", ...bare },
    ]);
  });

  test.each([
    ["NULL", null, []],
    ["empty text", "", []],
    ["a list", '["<a@x>","<b@x>"]', ["<a@x>", "<b@x>"]],
    ["an object", '{"a":1}', []],
    ["a list with other values", '["<a@x>",1,null]', ["<a@x>"]],
  ])("reads references_json holding %s", async (_what, json, references) => {
    await emails.insert(input());
    await native().transaction([{ sql: "UPDATE emails SET references_json = ?", params: [json] }]);
    await expect(emails.get("t1", "mail-1")).resolves.toMatchObject({ references });
  });

  test("get rejects with the JSON reader's message when references_json is not JSON", async () => {
    await emails.insert(input());
    await native().transaction([{ sql: "UPDATE emails SET references_json = '[<a@x>'", params: [] }]);
    let jsonMessage = "";
    try {
      JSON.parse("[<a@x>");
    } catch (error) {
      jsonMessage = (error as Error).message;
    }
    await expect(emails.get("t1", "mail-1")).rejects.toThrow(jsonMessage);
  });
});
