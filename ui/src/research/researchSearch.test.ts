import type { ParsedEmail } from "../import/parsedEmail";
import { EmailRepository } from "../repositories/emailRepository";
import { useNativeDatabase } from "../testing/nativeDatabase";
import { RecordingDatabase } from "../testing/recordingDatabase";
import { addEstate, plainEmail, storeEmail } from "../testing/researchFixture";
import { invalidExclusionText } from "./exclusions";
import { ResearchService, SEARCH_SQL, SOURCE_GONE_TEXT } from "./researchService";

// The recipient test written as a correlated EXISTS, which the search statement replaces.
const CORRELATED_SEARCH_SQL =
  "SELECT e.id,e.subject,e.sender_email AS senderEmail,e.sender_name AS senderName,e.sent_at AS sentAt,substr(e.body_text,1,500) AS excerpt FROM emails e WHERE e.estate_id=? AND (?='' OR instr(lower(coalesce(e.sender_name,'')||' '||e.sender_email||' '||coalesce(e.subject,'')||' '||coalesce(e.body_text,'')||' '||coalesce(e.body_html,'')),?)>0 OR EXISTS(SELECT 1 FROM email_recipients r WHERE r.email_id=e.id AND instr(lower(r.email_address||' '||coalesce(r.display_name,'')),?)>0)) ORDER BY e.sent_at IS NULL,e.sent_at,e.id";

const noModel = () => Promise.reject(new Error("no model in search tests"));


describe("ResearchService search", () => {
  const native = useNativeDatabase();
  let emails: EmailRepository;
  let research: ResearchService;
  const store = (id: string, parts: Partial<ParsedEmail>, estate = "t1") =>
    storeEmail(emails, estate, id, plainEmail(parts));
  const ids = async (phrase: string, link = false, exclusions = "") =>
    (await research.search("t1", phrase, link, exclusions)).map((hit) => hit.id);

  beforeEach(async () => {
    emails = new EmailRepository(native());
    research = new ResearchService(native(), emails, noModel);
    await addEstate(native(), "t1");
    await addEstate(native(), "t2");
  });

  test("an empty or blank phrase answers every e-mail not excluded, in date order", async () => {
    await store("c", { sentAt: "2025-01-02T00:00:00Z" });
    await store("a", { sentAt: undefined });
    await store("b", { sentAt: "2025-01-02T00:00:00Z", sender: { address: "x@gone.test" } });
    await store("d", { sentAt: "2024-12-31T23:00:00Z" });
    await store("e", { sentAt: undefined });
    await store("z", { sentAt: "2020-01-01T00:00:00Z" }, "t2");

    expect(await ids("")).toEqual(["d", "b", "c", "a", "e"]);
    const hits = await research.search("t1", " \n\u3000", true, "gone.test");
    expect(hits.map((hit) => hit.id)).toEqual(["d", "c", "a", "e"]);
    for (const hit of hits) expect(hit).not.toHaveProperty("related");
  });

  test("answers each hit's list columns and the first 500 characters of its text", async () => {
    await store("m1", {
      sender: { address: "anna@x.test", displayName: "Anna" },
      subject: "Valuation",
      sentAt: "2025-02-03T09:05:00.007Z",
      bodyText: `valuation ${"x".repeat(600)}`,
    });
    await store("m2", {
      subject: undefined,
      sentAt: undefined,
      bodyText: undefined,
      bodyHtml: "<p>valuation</p>",
    });
    await expect(research.search("t1", "VALUATION", false)).resolves.toEqual([
      {
        id: "m1",
        subject: "Valuation",
        senderEmail: "anna@x.test",
        senderName: "Anna",
        sentAt: "2025-02-03T09:05:00.007Z",
        excerpt: `valuation ${"x".repeat(490)}`,
      },
      {
        id: "m2",
        subject: null,
        senderEmail: "sender@plain.test",
        senderName: null,
        sentAt: null,
        excerpt: null,
      },
    ]);
  });

  test.each([
    ["50%", ["pct"], "a percent sign is no wildcard"],
    ["a_b", ["under"], "an underscore is no wildcard"],
    ["HELLO", ["ascii"], "ASCII capitals match any ASCII case"],
    ["\u00E4rger", ["small"], "a stored non-ASCII capital is not folded"],
    ["\u00C4RGER", ["small"], "the phrase itself is lower-cased in full"],
    ["berg anna@", ["joined"], "across the join of sender name and address"],
    ["anna@x.test note", ["joined"], "across the join of sender address and subject"],
    ['class="zebra"', ["markup"], "in the HTML body's markup"],
    ["quintus", ["bcc"], "in a bcc recipient's display name"],
    ["carol@to.test", ["to"], "in a to recipient's address"],
    ["carol@to.test carol", ["to"], "across a recipient's address and display name"],
    ["nobody at all", [], "nowhere"],
  ])("%j finds %j: %s", async (phrase, expected) => {
    await store("pct", { bodyText: "Now 50% off" });
    await store("digits", { bodyText: "Now 5000 off" });
    await store("under", { bodyText: "see a_b" });
    await store("axb", { bodyText: "see axb" });
    await store("ascii", { subject: "hElLo" });
    await store("big", { bodyText: "\u00C4rger" });
    await store("small", { bodyText: "\u00E4rger" });
    await store("joined", { sender: { address: "anna@x.test", displayName: "Anna Berg" } });
    await store("markup", { bodyHtml: '<p class="zebra">Hi</p>' });
    await store("bcc", { bcc: [{ address: "q@hidden.test", displayName: "Quintus Hidden" }] });
    await store("to", { to: [{ address: "carol@to.test", displayName: "Carol" }] });
    await store("other", { bodyText: "50% a_b hello zebra quintus" }, "t2");

    expect(await ids(phrase)).toEqual(expected);
  });

  test("the uncorrelated recipient test selects the same rows as a correlated EXISTS", async () => {
    const sent = (day: number) => `2025-01-${String(day).padStart(2, "0")}T00:00:00Z`;
    await store("r1", { to: [{ address: "a@x.test", displayName: "Alpha" }], sentAt: sent(3) });
    await store("r2", { cc: [{ address: "b@x.test" }, { address: "a@x.test" }], sentAt: sent(1) });
    await store("r3", { bcc: [{ address: "c@y.test", displayName: "Gamma Alpha" }] });
    await store("r4", { subject: "Alpha", to: [{ address: "a@x.test" }], sentAt: sent(2) });
    await store("r5", { sentAt: sent(2) });
    await store("r6", { to: [{ address: "a@x.test" }] }, "t2");
    for (const needle of ["", "alpha", "a@x.test", "x.test", "@", "gamma", "note", "zzz"]) {
      const params = ["t1", needle, needle, needle];
      const used = await native().query({ sql: SEARCH_SQL, params });
      const correlated = await native().query({ sql: CORRELATED_SEARCH_SQL, params });
      expect(used, needle).toEqual(correlated);
    }
  });

  test("leaves out excluded senders and refuses a bad entry before any query", async () => {
    await store("kept", { sender: { address: "bo@example.org" } });
    await store("domain", { sender: { address: "x@sub.example.com" } });
    await store("address", { sender: { address: " Anna@Other.test " } });
    expect(await ids("note", false, "@Example.COM;\nanna@other.test")).toEqual(["kept"]);

    const recording = new RecordingDatabase(native());
    const service = new ResearchService(recording, new EmailRepository(recording), noModel);
    await expect(service.search("t1", "note", true, "ok.com, not valid.c")).rejects.toThrow(
      invalidExclusionText("not"),
    );
    expect(recording.calls).toEqual([]);
  });

  test("linked replies follow every chain of headers, also through an excluded sender", async () => {
    const at = (hour: number) => `2025-01-01T${String(hour).padStart(2, "0")}:00:00Z`;
    await store("reply-of-reply", {
      sentAt: at(3),
      internetMessageId: "<c@x>",
      inReplyTo: "<b@x>",
    });
    await store("hit", { sentAt: at(1), subject: "Probate", internetMessageId: "<a@x>" });
    await store("excluded-reply", {
      sentAt: at(2),
      sender: { address: "clerk@court.test" },
      internetMessageId: "<b@x>",
      inReplyTo: "<a@x>",
    });
    await store("referencing", { sentAt: undefined, references: ["<z@x>", "<c@x>"] });
    await store("sibling", { sentAt: at(4), references: ["<z@x>"] });
    await store("other-case", { sentAt: at(5), inReplyTo: "<A@x>" });
    await store("unlinked", { sentAt: at(6), internetMessageId: "<u@x>" });
    await store("other-thread", { inReplyTo: "<a@x>", subject: "x" }, "t2");

    const hits = await research.search("t1", "probate", true, "court.test");
    expect(hits.map(({ id, related }) => [id, related])).toEqual([
      ["hit", false],
      ["reply-of-reply", true],
      ["sibling", true],
      ["referencing", true],
    ]);
    expect(await ids("probate", false, "court.test")).toEqual(["hit"]);
    const unlinked = await research.search("t1", "probate", false);
    expect(unlinked[0]).not.toHaveProperty("related");
  });

  test("a hit that is itself linked to another hit stays a direct hit", async () => {
    await store("first", { bodyText: "estate", internetMessageId: "<1@x>", sentAt: "2025-01-01" });
    await store("second", { bodyText: "estate", inReplyTo: "<1@x>", sentAt: "2025-01-02" });
    const hits = await research.search("t1", "estate", true);
    expect(hits.map((hit) => hit.related)).toEqual([false, false]);
  });

  test("stored references that are not JSON fail the linking search", async () => {
    await store("hit", { subject: "Probate" });
    await native().transaction([
      { sql: "UPDATE emails SET references_json=? WHERE id=?", params: ["[not json", "hit"] },
    ]);
    await expect(research.search("t1", "probate", true)).rejects.toThrow(SyntaxError);
    await expect(ids("probate", false)).resolves.toEqual(["hit"]);
  });
});

describe("ResearchService sources", () => {
  const native = useNativeDatabase();
  let emails: EmailRepository;
  let research: ResearchService;

  beforeEach(async () => {
    emails = new EmailRepository(native());
    research = new ResearchService(native(), emails, noModel);
    await addEstate(native(), "t1");
    await addEstate(native(), "t2");
    await storeEmail(emails, "t1", "late", { sentAt: "2025-03-01T00:00:00Z" });
    await storeEmail(emails, "t1", "undated-1", { sentAt: undefined });
    await storeEmail(emails, "t1", "early", { sentAt: "2025-01-01T00:00:00Z" });
    await storeEmail(emails, "t1", "undated-2", { sentAt: undefined });
    await storeEmail(emails, "t2", "elsewhere", {});
  });

  test("answers each chosen e-mail once, in date order, undated last in the given order", async () => {
    const records = await research.sources("t1", [
      "undated-2",
      "late",
      "undated-1",
      "late",
      "early",
    ]);
    expect(records.map((record) => record.id)).toEqual(["early", "late", "undated-2", "undated-1"]);
    expect(records[0].sender.address).toBe("anna@example.com");
  });

  test.each([["missing"], ["elsewhere"]])("fails when %s is not in the thread", async (id) => {
    await expect(research.sources("t1", ["early", id])).rejects.toThrow(SOURCE_GONE_TEXT);
  });
});
