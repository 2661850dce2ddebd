import { EML_NO_SENDER, EML_UNREADABLE } from "../import/emlParser";
import { EmlWorkerImporter } from "../import/emlWorkerImporter";
import type { EmlImporter, ImportFile, ImportItem, ImportResult } from "../import/importTypes";
import type { ParsedEmail } from "../import/parsedEmail";
import { EmailRepository } from "../repositories/emailRepository";
import { inProcessEmlWorker, trackedInProcessEmlWorkers } from "../testing/inProcessEmlWorker";
import { useNativeDatabase } from "../testing/nativeDatabase";
import { sampleEmail } from "../testing/sampleEmail";
import { EmailImportService, ONLY_EML_FILES, SAVE_FAILED } from "./emailImportService";
import { addEstate, count } from "../testing/storedRows";

const encoder = new TextEncoder();
const eml = (...lines: string[]) => encoder.encode(lines.join("\r\n"));

const item = (name: string, bytes: Uint8Array | string = ""): ImportItem => ({
  name,
  read: async () => ({ name, bytes: typeof bytes === "string" ? encoder.encode(bytes) : bytes }),
});

const MAIL_A = eml(
  "From: Anna <anna@example.com>",
  "To: bo@example.com",
  "Message-ID: <a1@example.com>",
  "Date: Mon, 3 Feb 2025 10:05:00 +0100",
  "Subject: Valuation",
  'Content-Type: multipart/mixed; boundary="b"',
  "",
  "--b",
  "Content-Type: text/plain",
  "",
  "See attached.",
  "--b",
  'Content-Disposition: attachment; filename="v.pdf"',
  "Content-Type: application/pdf",
  "Content-Transfer-Encoding: base64",
  "",
  "JVBERi0xLjQK",
  "--b--",
  "",
);
// The same message exported again: other line ends, display name, reply prefix, trailing spaces.
const MAIL_A_AGAIN = encoder.encode(
  new TextDecoder()
    .decode(MAIL_A)
    .replace("Anna <", "Anna Berg <")
    .replace("Subject: Valuation", "Subject: RE: Valuation")
    .replace("See attached.", "See attached.   ")
    .replaceAll("\r\n", "\n"),
);
const MAIL_B = eml("From: cy@example.com", "To: anna@example.com", "Subject: Other", "", "Thanks.");

describe("EmailImportService.importBatch", () => {
  const native = useNativeDatabase();
  let emails: EmailRepository;

  beforeEach(async () => {
    emails = new EmailRepository(native());
    await addEstate(native(), "t1");
  });

  test("gives every file its own row, in order, and goes on after each failure", async () => {
    const imports = new EmailImportService(new EmlWorkerImporter(inProcessEmlWorker), emails);
    const progress: ImportResult[][] = [];
    const results = await imports.importBatch(
      "t1",
      [
        item("a.eml", MAIL_A),
        item("notes.txt", "From: x@example.com\r\n\r\nnot an eml"),
        item("no-sender.eml", eml("To: bo@example.com", "", "Who sent this?")),
        item("a again.EML", MAIL_A_AGAIN),
        item("empty.eml", new Uint8Array()),
        item("garbage.eml", Uint8Array.from({ length: 2048 }, (_, i) => (i * 131 + 7) % 256)),
        item("b.eml", MAIL_B),
      ],
      (results) => progress.push(results),
    );

    expect(results).toEqual([
      { filename: "a.eml", status: "imported" },
      { filename: "notes.txt", status: "error", error: ONLY_EML_FILES },
      { filename: "no-sender.eml", status: "error", error: EML_NO_SENDER },
      { filename: "a again.EML", status: "duplicate" },
      { filename: "empty.eml", status: "error", error: EML_NO_SENDER },
      { filename: "garbage.eml", status: "error", error: EML_NO_SENDER },
      { filename: "b.eml", status: "imported" },
    ]);
    // One call per item, each with its own copy of the results so far.
    expect(progress).toEqual(results.map((_, i) => results.slice(0, i + 1)));
    expect(new Set(progress).size).toBe(progress.length);

    expect(await count(native(), "emails")).toBe(2);
    expect(await count(native(), "attachments")).toBe(1);
    const [stored] = await native().query({
      sql: "SELECT original_filename AS f, sent_at AS s, sender_name AS n FROM emails ORDER BY f",
      params: [],
    });
    expect(stored).toEqual({ f: "a.eml", s: "2025-02-03T09:05:00.000Z", n: "Anna" });
  });

  test("records a refusal of the native side as a storage failure, keeping the rest", async () => {
    // The real parser never yields a message without sender address; the database refuses one
    // with its bare text, as it would refuse any statement that fails.
    const outcomes: Record<string, ParsedEmail> = {
      "first.eml": sampleEmail(),
      "refused.eml": sampleEmail({ sender: { address: null as unknown as string } }),
      "last.eml": sampleEmail({ internetMessageId: "<other@example.com>" }),
    };
    const importer: EmlImporter = {
      canImport: () => true,
      parse: async (file: ImportFile) => outcomes[file.name],
    };
    const imports = new EmailImportService(importer, emails);
    const items = Object.keys(outcomes).map((name) => item(name));
    const results = await imports.importBatch("t1", items);
    expect(results).toEqual([
      { filename: "first.eml", status: "imported" },
      { filename: "refused.eml", status: "error", error: SAVE_FAILED },
      { filename: "last.eml", status: "imported" },
    ]);
    expect(await count(native(), "emails")).toBe(2);
    expect(await count(native(), "email_recipients")).toBe(6);
  });

  test("stores into no thread but the one given; a missing thread fails every file", async () => {
    const imports = new EmailImportService(new EmlWorkerImporter(inProcessEmlWorker), emails);
    const results = await imports.importBatch("no-such-thread", [item("a.eml", MAIL_A)]);
    expect(results).toEqual([{ filename: "a.eml", status: "error", error: SAVE_FAILED }]);
    expect(await count(native(), "emails")).toBe(0);
  });

  test.each<[string, unknown, string]>([
    ["an error's own message", new Error(EML_UNREADABLE), EML_UNREADABLE],
    ["the storage text for a bare text", "disk I/O error", SAVE_FAILED],
    ["the storage text for an error without message", new Error(""), SAVE_FAILED],
  ])("records a failed read with %s", async (_, thrown, text) => {
    const imports = new EmailImportService(new EmlWorkerImporter(inProcessEmlWorker), emails);
    const failing: ImportItem = { name: "x.eml", read: () => Promise.reject(thrown) };
    const results = await imports.importBatch("t1", [failing, item("b.eml", MAIL_B)]);
    expect(results).toEqual([
      { filename: "x.eml", status: "error", error: text },
      { filename: "b.eml", status: "imported" },
    ]);
  });

  test("keeps the importer's spare workers across batches until it is released", async () => {
    const workers = trackedInProcessEmlWorkers();
    const imports = new EmailImportService(new EmlWorkerImporter(workers.start, 2), emails);
    for (const [name, bytes] of [["a.eml", MAIL_A], ["b.eml", MAIL_B]] as const) {
      await imports.importBatch("t1", [item(name, bytes)]);
    }
    // One worker per file has answered and ended; the two started ahead are still waiting.
    expect([workers.started, workers.running]).toEqual([4, 2]);
    imports.release();
    expect(workers.running).toBe(0);
  });

  test("returns no rows for no files and calls no callback", async () => {
    const imports = new EmailImportService(new EmlWorkerImporter(inProcessEmlWorker), emails);
    const onProgress = vi.fn();
    await expect(imports.importBatch("t1", [], onProgress)).resolves.toEqual([]);
    expect(onProgress).not.toHaveBeenCalled();
  });
});
