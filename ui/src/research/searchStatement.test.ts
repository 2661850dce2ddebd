import type { Database, SqlCell } from "../database/types";
import type { ParsedEmail } from "../import/parsedEmail";
import { unicodeLowerCase } from "../lib/lowerCase";
import { trimWhiteSpace } from "../lib/whiteSpace";
import { EmailRepository } from "../repositories/emailRepository";
import { DATABASE_FAILED, useNativeDatabase } from "../testing/nativeDatabase";
import { addEstate, plainEmail, storeEmail } from "../testing/researchFixture";
import { isExcludedSender, parseExclusions } from "./exclusions";
import { linkReplies } from "./replyLinking";
import { ResearchService } from "./researchService";
import type { SearchHit } from "./researchTypes";
import { CARRIER_SCAN_VALUES, CARRIER_SCANS, REFERENCES_NOT_TEXTS_TEXT } from "./linkedReplies";
import { LIKE_PATTERN_LIMIT, matchesWithLike } from "./searchStatement";

// The search as it was written first, kept as the reference: instr over a lower-cased copy
// of the joined texts, a second read of every e-mail's headers for linking, and the whole
// thread read again to order the linked replies.
const REFERENCE_SEARCH_SQL =
  "SELECT e.id,e.subject,e.sender_email AS senderEmail,e.sender_name AS senderName,e.sent_at AS sentAt,substr(e.body_text,1,500) AS excerpt FROM emails e WHERE e.estate_id=? AND (?='' OR instr(lower(coalesce(e.sender_name,'')||' '||e.sender_email||' '||coalesce(e.subject,'')||' '||coalesce(e.body_text,'')||' '||coalesce(e.body_html,'')),?)>0 OR e.id IN (SELECT email_id FROM email_recipients WHERE instr(lower(email_address||' '||coalesce(display_name,'')),?)>0)) ORDER BY e.sent_at IS NULL,e.sent_at,e.id";
const REFERENCE_HEADERS_SQL =
  "SELECT id,internet_message_id AS mid,in_reply_to AS reply,references_json AS refs FROM emails WHERE estate_id=?";

// A stored References value as the search must read it: NULL and the empty text are no
// references; anything but a JSON list of texts fails with a SyntaxError.
function referenceList(value: SqlCell): string[] {
  if (value === null || value === "") return [];
  const list: unknown = JSON.parse(String(value));
  if (!Array.isArray(list) || list.some((entry) => typeof entry !== "string")) {
    throw new SyntaxError(REFERENCES_NOT_TEXTS_TEXT);
  }
  return list as string[];
}

async function referenceSearch(
  db: Database,
  estateId: string,
  phrase: string,
  linkReplied: boolean,
  exclusionText: string,
): Promise<SearchHit[]> {
  const exclusions = parseExclusions(exclusionText);
  const needle = unicodeLowerCase(trimWhiteSpace(phrase));
  const read = async (text: string) => {
    const params = [estateId, text, text, text];
    const rows = await db.query({ sql: REFERENCE_SEARCH_SQL, params });
    return (rows as unknown as SearchHit[]).filter(
      (hit) => !isExcludedSender(hit.senderEmail, exclusions),
    );
  };
  const hits = await read(needle);
  if (!linkReplied || needle === "" || hits.length === 0) return hits;
  const text = (value: SqlCell) => (value === null ? null : String(value));
  const headers = await db.query({ sql: REFERENCE_HEADERS_SQL, params: [estateId] });
  const reached = linkReplies(
    headers.map((row) => ({
      id: String(row.id),
      mid: text(row.mid),
      reply: text(row.reply),
      refs: referenceList(row.refs),
    })),
    hits.map((hit) => hit.id),
  );
  const direct = new Set(hits.map((hit) => hit.id));
  return (await read(""))
    .filter((hit) => reached.has(hit.id))
    .map((hit) => ({ ...hit, related: !direct.has(hit.id) }));
}

const LONG = "y".repeat(LIKE_PATTERN_LIMIT);
// 24,999 escaped percent signs and the two around them fill the pattern to the limit.
const PERCENTS_AT_LIMIT = "%".repeat((LIKE_PATTERN_LIMIT - 2) / 2);

const UNDATED = "span-reply-reply";
// Each e-mail is a plain note unless the row says otherwise; headers link some of them.
const EMAILS: [string, Partial<ParsedEmail>][] = [
  ["pct", { bodyText: "Now 50% off" }],
  ["digits", { bodyText: "Now 5000 off" }],
  ["under", { bodyText: "see a_b", internetMessageId: "<under@x>" }],
  ["axb", { bodyText: "see axb", inReplyTo: "<under@x>" }],
  ["backslash", { bodyText: "in C:\\Temp\\new" }],
  ["quote", { subject: "O'Brien's estate" }],
  ["e-acute", { bodyText: "\u00C9lan vital", sender: { address: "x@gone.test" } }],
  ["e-small", { bodyText: "\u00E9lan vital" }],
  ["kelvin", { bodyText: "at 300 \u212A", references: ["<under@x>"] }],
  ["kay", { bodyText: "at 300 K" }],
  ["joined", { sender: { address: "anna@x.test", displayName: "Anna Berg" } }],
  ["span", { subject: "Final", bodyText: "notice here", internetMessageId: "<span@x>" }],
  ["span-reply", { inReplyTo: "<span@x>", sender: { address: "y@gone.test" } }],
  ["span-reply-reply", { references: ["<span@x>", "<late@x>"], internetMessageId: "<rr@x>" }],
  ["recipient", { bcc: [{ address: "q@hidden.test", displayName: "Quintus Hidden" }] }],
  ["markup", { bodyHtml: '<p class="zebra">Hi</p>' }],
  ["nul-body", { bodyText: "before\u0000after words" }],
  ["nul-name", { sender: { address: "cd@x.test", displayName: "ab\u0000xx" } }],
  ["nul-recipient", { to: [{ address: "r@x.test", displayName: "Rita\u0000Rose" }] }],
  ["replacement", { bodyText: "odd \uFFFD mark" }],
  ["noncharacter", { bodyText: "odd \uFFFF mark" }],
  ["long", { bodyText: `start ${LONG}y end` }],
  ["percents", { bodyText: PERCENTS_AT_LIMIT }],
];

// Test names show a long phrase by its start and length, not whole.
function labelled<T>(cases: [string, T][]): [string, string, T][] {
  return cases.map(([phrase, expected]) => {
    const shown = JSON.stringify(phrase);
    const label =
      shown.length > 40 ? `${shown.slice(0, 20)}… (${phrase.length} characters)` : shown;
    return [label, phrase, expected];
  });
}

describe("the search statement against the reference", () => {
  const native = useNativeDatabase();
  let research: ResearchService;

  beforeEach(async () => {
    const emails = new EmailRepository(native());
    research = new ResearchService(native(), emails, () => Promise.reject(new Error("no model")));
    await addEstate(native(), "t1");
    await addEstate(native(), "t2");
    let minute = 10;
    for (const [id, parts] of EMAILS) {
      const sentAt = id === UNDATED ? undefined : `2025-01-01T00:${minute++}:00Z`;
      await storeEmail(emails, "t1", id, plainEmail({ sentAt, ...parts }));
    }
    await storeEmail(emails, "t2", "other-thread", {
      bodyText: "50% a_b zebra",
      inReplyTo: "<under@x>",
    });
  });

  test.each(
    labelled([
      ["50%", ["pct"]],
      ["a_b", ["under"]],
      ["C:\\TEMP\\", ["backslash"]],
      ["o'brien's", ["quote"]],
      ["\u00C9LAN", ["e-small"]],
      ["\u00E9lan", ["e-small"]],
      ["300 \u212A", ["kay"]],
      ["berg anna@", ["joined"]],
      ["final notice", ["span"]],
      ["quintus", ["recipient"]],
      ['class="zebra"', ["markup"]],
      ["after", ["nul-body"]],
      ["after words", ["nul-body"]],
      ["before\u0000after", ["nul-body"]],
      ["ab cd", []],
      ["xx cd@", ["nul-name"]],
      ["rose", ["nul-recipient"]],
      ["\uFFFD", ["replacement"]],
      ["odd \uFFFF", ["noncharacter"]],
      ["", [...EMAILS.map(([id]) => id).filter((id) => id !== UNDATED), UNDATED]],
      [`${LONG}y`, ["long"]],
      [LONG.slice(2), ["long"]],
      [PERCENTS_AT_LIMIT, ["percents"]],
      [`${PERCENTS_AT_LIMIT}%`, []],
      ["nowhere at all", []],
    ]),
  )("%s", async (_label, phrase, matched) => {
    const ids = (hits: SearchHit[]) => hits.map((hit) => hit.id);
    const direct = await research.search("t1", phrase, false);
    expect(ids(direct)).toEqual(matched);
    for (const [link, exclusions] of [
      [false, "gone.test"],
      [true, ""],
      [true, "gone.test"],
    ] as const) {
      const reference = await referenceSearch(native(), "t1", phrase, link, exclusions);
      const found = await research.search("t1", phrase, link, exclusions);
      expect(found, `${link} ${exclusions}`).toEqual(reference);
    }
    expect(direct).toEqual(await referenceSearch(native(), "t1", phrase, false, ""));
  });

  test.each(
    labelled([
      ["status update", true],
      ["%_\\", true],
      [LONG.slice(2), true],
      [LONG.slice(1), false],
      [PERCENTS_AT_LIMIT.slice(1), true],
      [PERCENTS_AT_LIMIT, true],
      [`${PERCENTS_AT_LIMIT}%`, false],
      ["a\u0000b", false],
      ["\uFFFE", false],
      ["", false],
    ]),
  )("whether %s is matched with LIKE", (_label, needle, like) => {
    expect(matchesWithLike(needle)).toBe(like);
  });

  test("the linked SQLite refuses a LIKE pattern one byte over the assumed limit", async () => {
    const like = (pattern: string) =>
      native().query({ sql: "SELECT 'a' LIKE ? AS hit", params: [pattern] });
    await expect(like(`%${"a".repeat(LIKE_PATTERN_LIMIT - 2)}%`)).resolves.toEqual([{ hit: 0 }]);
    await expect(like(`%${"a".repeat(LIKE_PATTERN_LIMIT - 1)}%`)).rejects.toBe(DATABASE_FAILED);
  });
});

// Threads written straight into the table, so that References can be stored as the
// importers never write them: NULL, the empty text, an object, a bare text, a list holding
// a number.
describe("reply linking against the reference", () => {
  const native = useNativeDatabase();
  let research: ResearchService;

  beforeEach(async () => {
    research = new ResearchService(native(), new EmailRepository(native()), () =>
      Promise.reject(new Error("no model")),
    );
    await addEstate(native(), "t1");
    await addEstate(native(), "t2");
  });

  interface Row {
    id: string;
    mid?: string | null;
    reply?: string | null;
    refs?: string | null;
    body?: string;
    sender?: string;
    estate?: string;
  }
  const insert = (rows: Row[]) =>
    native().transaction(
      rows.map((row, at) => ({
        sql:
          "INSERT INTO emails (id,estate_id,internet_message_id,in_reply_to,sender_email,sent_at,body_text,import_hash,imported_at,references_json) " +
          "VALUES (?,?,?,?,?,?,?,?,'2025-03-01T12:00:00.000Z',?)",
        params: [
          row.id,
          row.estate ?? "t1",
          row.mid ?? null,
          row.reply ?? null,
          row.sender ?? "someone@plain.test",
          new Date(Date.UTC(2025, 0, 1, 0, at)).toISOString(),
          row.body ?? "nothing here",
          `hash-${row.id}`,
          row.refs === undefined ? "[]" : row.refs,
        ],
      })),
    );
  const expectSameAsReference = async (phrase: string, exclusions = "") => {
    const reference = await referenceSearch(native(), "t1", phrase, true, exclusions);
    const found = await research.search("t1", phrase, true, exclusions);
    expect(found).toEqual(reference);
    return found;
  };

  // A chain of In-Reply-To links takes one scan per link: chains end within the scans, at
  // their limit and beyond it, where the rest of the thread is read whole.
  test.each([1, CARRIER_SCANS - 1, CARRIER_SCANS, CARRIER_SCANS + 1, CARRIER_SCANS + 4])(
    "reaches the whole of a reply chain %i links long",
    async (links) => {
      const rows: Row[] = [{ id: "hit", mid: "<0>", body: "probate" }, { id: "out", mid: "<x>" }];
      for (let i = 1; i <= links; i++) {
        rows.push({ id: `r${i}`, mid: `<${i}>`, reply: `<${i - 1}>` });
      }
      rows.push({ id: "elsewhere", reply: "<0>", estate: "t2" });
      await insert(rows);
      const found = await expectSameAsReference("probate");
      expect(found.length).toBe(links + 1);
    },
  );

  test.each([
    ["a list of texts", '["<z>","<a>"]', true],
    ["NULL", null, false],
    ["an empty list", "[]", false],
    ["the empty text", "", false],
  ])("References stored as %s link by their texts", async (_what, refs, linked) => {
    await insert([
      { id: "hit", mid: "<a>", body: "probate" },
      { id: "odd", refs },
    ]);
    const found = await expectSameAsReference("probate");
    expect(found.map((hit) => hit.id)).toEqual(linked ? ["hit", "odd"] : ["hit"]);
  });

  // Values the database would read otherwise than the page: json_each ends a text at a NUL,
  // and refuses the empty text, which the page reads as no references. Unpaired surrogates
  // escaped in References it reads as the page does.
  test.each<[string, Row[], string[]]>([
    [
      "a NUL in a hit's Message-ID, answered by an In-Reply-To",
      [
        { id: "hit", mid: "<a\u0000b@x>", body: "probate" },
        { id: "reply", reply: "<a\u0000b@x>" },
        { id: "cut", mid: "<a" },
        { id: "sibling", reply: "<a\u0000c@x>" },
      ],
      ["hit", "reply"],
    ],
    [
      "a NUL in a hit's References, answered by a Message-ID",
      [
        { id: "hit", refs: JSON.stringify(["<a\u0000b@x>"]), body: "probate" },
        { id: "parent", mid: "<a\u0000b@x>" },
        { id: "cut", mid: "<a" },
      ],
      ["hit", "parent"],
    ],
    [
      "a NUL in a hit's Message-ID, answered by References",
      [
        { id: "hit", mid: "<a\u0000b@x>", body: "probate" },
        { id: "reply", refs: JSON.stringify(["<a\u0000b@x>"]) },
        { id: "cut", refs: '["<a"]' },
      ],
      ["hit", "reply"],
    ],
    [
      "a NUL reached in a later scan",
      [
        { id: "hit", mid: "<h>", body: "probate" },
        { id: "reply", reply: "<h>", mid: "<a\u0000b@x>" },
        { id: "reply-reply", reply: "<a\u0000b@x>" },
      ],
      ["hit", "reply", "reply-reply"],
    ],
    [
      "unpaired surrogates escaped in References",
      [
        { id: "hit", refs: '["\\udc00"]', body: "probate" },
        { id: "same", refs: '["\\uDC00"]' },
        { id: "other", refs: '["\\ud800"]' },
      ],
      ["hit", "same"],
    ],
    [
      "References stored as the empty text, which the database does not read as JSON",
      [
        { id: "hit", mid: "<a>", body: "probate" },
        { id: "reply", reply: "<a>", mid: "<b>" },
        { id: "empty", refs: "" },
        { id: "reply-reply", reply: "<b>" },
      ],
      ["hit", "reply", "reply-reply"],
    ],
  ])("links through %s as the reference does", async (_what, rows, linked) => {
    await insert(rows);
    const found = await expectSameAsReference("probate");
    expect(found.map((hit) => hit.id)).toEqual(linked);
  });

  // The hit's Message-ID chooses the path: a hit carrying a header value has a scan look into
  // the thread; hits carrying none have only the thread's References checked; a value holding
  // a NUL cannot be looked for by a scan, so the thread is read whole and linked in memory.
  const PATHS: [string, string | null][] = [
    ["a scan for carriers", "<h@x>"],
    ["the check of the thread's References", null],
    ["linking in memory", "<h\u0000@x>"],
  ];
  // JSON.parse refuses the first ones; the others are JSON but no list of texts. The database
  // refuses a list nested deeper than its JSON depth limit, which must not fail its query.
  const UNREADABLE: [string, string][] = [
    ["not JSON", "[not json"],
    ["as a list followed by a NUL", '["<z>"]\u0000'],
    ["as an empty list followed by a NUL", "[]\u0000"],
    ["as a list holding a bare NUL", '["<a>\u0000"]'],
    ["as an object", '{"k":"<a@x>"}'],
    ["as a bare text", '"<a@x>"'],
    ["as a number", "5"],
    ["as true", "true"],
    ["as a list holding a number", '[1,"<a@x>"]'],
    ["as a list holding null", "[null]"],
    ["as a list holding a list", '[["<a@x>"]]'],
    ["as a list nested deeper than the database reads", `${"[".repeat(3000)}${"]".repeat(3000)}`],
  ];
  test.each(
    PATHS.flatMap(([path, mid]) => UNREADABLE.map(([what, refs]) => [what, path, mid, refs])),
  )(
    "References stored %s fail the search through %s as the reference does",
    async (_what, _path, mid, refs) => {
      await insert([
        { id: "hit", mid, body: "probate" },
        { id: "broken", refs },
        { id: "after" },
      ]);
      const failure = await referenceSearch(native(), "t1", "probate", true, "").then(
        () => undefined,
        (error: unknown) => error,
      );
      expect(failure).toBeInstanceOf(SyntaxError);
      const search = research.search("t1", "probate", true);
      await expect(search).rejects.toThrow(SyntaxError);
      await expect(search).rejects.toThrow((failure as SyntaxError).message);
    },
  );

  test.each(PATHS)("a list of texts links through %s as the reference does", async (_path, mid) => {
    await insert([
      { id: "hit", mid, body: "probate" },
      { id: "listed", refs: JSON.stringify(["<o@x>", mid ?? "<h@x>"]) },
      { id: "after" },
    ]);
    const found = await expectSameAsReference("probate");
    expect(found.map((hit) => hit.id)).toEqual(mid === null ? ["hit"] : ["hit", "listed"]);
  });

  // Few distinct values make long chains and large conversations; many make short ones.
  test.each([
    [1, 40],
    [2, 40],
    [3, 150],
    [4, 150],
    [5, 600],
    [6, 600],
  ])("links a random thread as the reference does (seed %i, %i values)", async (seed, pool) => {
    let state = seed;
    const next = (n: number) => {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      return (state >>> 8) % n;
    };
    const value = () => [null, "", `<${next(pool)}>`, `<${next(pool)}>`][next(4)];
    const rows = Array.from({ length: 250 }, (_, i): Row => ({
      id: `m${String(i).padStart(3, "0")}`,
      mid: value(),
      reply: value(),
      refs: JSON.stringify(Array.from({ length: next(4) }, () => value() ?? "")),
      body: next(40) === 0 ? "probate" : "nothing here",
      sender: next(6) === 0 ? "clerk@court.test" : "someone@plain.test",
    }));
    await insert(rows);
    await expectSameAsReference("probate");
    await expectSameAsReference("probate", "court.test");
  });

  test("links more hits than one scan looks for", async () => {
    // Two of every three e-mails are hits, each third one a reply to the hit before it.
    const count = Math.ceil((CARRIER_SCAN_VALUES * 3) / 2) + 30;
    await native().transaction([
      {
        sql:
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<?) " +
          "INSERT INTO emails (id,estate_id,internet_message_id,in_reply_to,sender_email,sent_at,body_text,import_hash,imported_at,references_json) " +
          "SELECT printf('m%05d',i),'t1',printf('<%d>',i),CASE WHEN i%3=0 THEN NULL ELSE printf('<%d>',i-1) END," +
          "'someone@plain.test','2025-01-01T00:00:00Z',CASE WHEN i%3=2 THEN 'nothing' ELSE 'probate' END," +
          "printf('h%d',i),'2025-03-01T12:00:00.000Z','[]' FROM n",
        params: [count - 1],
      },
    ]);
    const found = await expectSameAsReference("probate");
    expect(found.filter((hit) => hit.related).length).toBe(Math.floor(count / 3));
  });
});
