// Benchmark of research search over a large thread, through the real statement runner
// (tests/support/db_host) and the web UI's ResearchService: a rare and a common phrase,
// with and without reply linking, each beside the first form of the search (instr over a
// lower-cased copy, a second read of every e-mail's headers for linking) measured in the
// same run, and the recipient test as a correlated EXISTS beside the uncorrelated form the
// search uses. Reports figures; asserts nothing.
// Run by research_search.bench.mjs (vite-node compiles the TypeScript).

import type { Database } from "../ui/src/database/types";
import { linkReplies } from "../ui/src/research/replyLinking";
import { ResearchService, SEARCH_SQL } from "../ui/src/research/researchService";
import { EmailRepository, parseReferences } from "../ui/src/repositories/emailRepository";
import { NativeDatabase } from "../ui/src/testing/nativeDatabase";

const LARGE = Number(process.env.RESEARCH_BENCH_MAILS ?? 100_000);
const SMALL = Number(process.env.RESEARCH_BENCH_SMALL_MAILS ?? 10_000);
const REPEATS = 3;
const CHAIN = 10;
const RARE = "probate hearing";
const COMMON = "status update";

const CORRELATED_SEARCH_SQL = SEARCH_SQL.replace(
  "e.id IN (SELECT email_id FROM email_recipients WHERE instr(lower(email_address||' '||coalesce(display_name,'')),?)>0)",
  "EXISTS(SELECT 1 FROM email_recipients r WHERE r.email_id=e.id AND instr(lower(r.email_address||' '||coalesce(r.display_name,'')),?)>0)",
);

// One thread of `count` e-mails in chains of CHAIN replies (In-Reply-To the previous one,
// References the chain's first and the previous one), 3 recipients each (to, cc, bcc), and
// bodies of about 4 KB. Every body holds the common phrase near its end; the rare phrase
// stands in one e-mail of every 20,000.
async function fillThread(db: Database, estate: string, count: number): Promise<void> {
  await db.transaction([
    {
      sql: "INSERT INTO estates (id,name,created_at,updated_at) VALUES (?,?,?,?)",
      params: [estate, estate, "2025-01-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z"],
    },
  ]);
  const step = 10_000;
  for (let first = 0; first < count; first += step) {
    const last = Math.min(count, first + step) - 1;
    await db.transaction([
      {
        sql:
          "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i+1 FROM n WHERE i<?) " +
          "INSERT INTO emails (id,estate_id,internet_message_id,in_reply_to,sender_email,sender_name,subject,normalized_subject,sent_at,body_text,body_html,original_filename,import_hash,imported_at,references_json) " +
          "SELECT ?||printf('-%07d',i),?,printf('<%d.%s@bench>',i,?)," +
          `CASE WHEN i%${CHAIN}=0 THEN NULL ELSE printf('<%d.%s@bench>',i-1,?) END,` +
          "printf('sender%d@corp%d.test',i%50,i%7),printf('Sender %d',i%50),printf('Status %d',i/10),printf('status %d',i/10)," +
          "strftime('%Y-%m-%dT%H:%M:%SZ',1700000000+i*600,'unixepoch')," +
          "'Dear all, '||hex(randomblob(1990))||' please send a status update'||CASE WHEN i%20000=7 THEN ' before the probate hearing' ELSE '' END," +
          "NULL,'bench.eml',?||printf('-%d',i),'2025-01-01T00:00:00.000Z'," +
          `CASE WHEN i%${CHAIN}=0 THEN '[]' ELSE json_array(printf('<%d.%s@bench>',i-i%${CHAIN},?),printf('<%d.%s@bench>',i-1,?)) END FROM n`,
        params: [first, last, estate, estate, estate, estate, estate, estate, estate],
      },
      {
        sql:
          "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i+1 FROM n WHERE i<?) " +
          "INSERT INTO email_recipients (id,email_id,recipient_type,email_address,display_name) " +
          "SELECT ?||printf('-r%d',i),?||printf('-%07d',i/3),CASE i%3 WHEN 0 THEN 'TO' WHEN 1 THEN 'CC' ELSE 'BCC' END," +
          "printf('person%d@firm%d.test',i%97,i%5),printf('Person %d',i%97) FROM n",
        params: [first * 3, last * 3 + 2, estate, estate],
      },
    ]);
  }
}

// The first form of the search, without exclusions: SEARCH_SQL for the hits, then every
// e-mail's headers read again, then the reached e-mails read by id.
async function firstFormSearch(db: Database, estate: string, needle: string, link: boolean) {
  const hits = await db.query({ sql: SEARCH_SQL, params: [estate, needle, needle, needle] });
  if (!link || hits.length === 0) return hits;
  const headers = await db.query({
    sql: "SELECT id,internet_message_id AS mid,in_reply_to AS reply,references_json AS refs FROM emails WHERE estate_id=?",
    params: [estate],
  });
  const reached = linkReplies(
    headers.map((row) => ({
      id: String(row.id),
      mid: row.mid === null ? null : String(row.mid),
      reply: row.reply === null ? null : String(row.reply),
      refs: parseReferences(row.refs),
    })),
    hits.map((hit) => String(hit.id)),
  );
  if (reached.size === hits.length) return hits;
  return db.query({
    sql: "SELECT e.id,e.subject,e.sender_email AS senderEmail,e.sender_name AS senderName,e.sent_at AS sentAt,substr(e.body_text,1,500) AS excerpt FROM emails e WHERE +e.estate_id=? AND e.id IN (SELECT value FROM json_each(?)) ORDER BY e.sent_at IS NULL,e.sent_at,e.id",
    params: [estate, JSON.stringify([...reached])],
  });
}

async function timed<T>(run: () => Promise<T>): Promise<{ ms: number; value: T }> {
  let best = Infinity;
  let value!: T;
  for (let round = 0; round < REPEATS; round++) {
    const start = performance.now();
    value = await run();
    best = Math.min(best, performance.now() - start);
  }
  return { ms: best, value };
}

const ms = (value: number) => `${value.toFixed(1).padStart(9)} ms`;

async function main(): Promise<void> {
  const large = await NativeDatabase.open();
  const small = await NativeDatabase.open();
  try {
    let start = performance.now();
    await fillThread(large, "big", LARGE);
    console.log(`filled ${LARGE} e-mails, ${3 * LARGE} recipients in ${ms(performance.now() - start)}`);
    const research = new ResearchService(large, new EmailRepository(large), () =>
      Promise.reject(new Error("no model")),
    );

    console.log(`search over ${LARGE} e-mails (best of ${REPEATS}):`);
    for (const [label, phrase, link] of [
      ["rare phrase, linking off", RARE, false],
      ["rare phrase, linking on", RARE, true],
      ["rare word, linking off", "probate", false],
      ["rare word, linking on", "probate", true],
      ["common phrase, linking off", COMMON, false],
      ["common phrase, linking on", COMMON, true],
      ["no match, linking on", "no such phrase", true],
    ] as const) {
      const { ms: took, value } = await timed(() => research.search("big", phrase, link));
      const first = await timed(() => firstFormSearch(large, "big", phrase, link));
      const related = value.filter((hit) => hit.related).length;
      console.log(
        `  ${label.padEnd(28)} ${ms(took)}  ${value.length} rows, ${related} linked; first form ${ms(first.ms)} (${first.value.length} rows), ratio ${(took / first.ms).toFixed(2)}`,
      );
    }
    const headers = await timed(() =>
      large.query({
        sql: "SELECT id,internet_message_id AS mid,in_reply_to AS reply,references_json AS refs FROM emails WHERE estate_id=?",
        params: ["big"],
      }),
    );
    console.log(`  the first form's header read   ${ms(headers.ms)}`);
    const whole = await timed(() => large.query({ sql: SEARCH_SQL, params: ["big", "", "", ""] }));
    console.log(`  a whole-thread read, for scale ${ms(whole.ms)}`);

    start = performance.now();
    await fillThread(small, "small", SMALL);
    console.log(`filled ${SMALL} e-mails in ${ms(performance.now() - start)}`);
    // A phrase found only in recipients makes every e-mail reach the recipient test.
    const needle = "person13@firm";
    const params = ["small", needle, needle, needle];
    const used = await timed(() => small.query({ sql: SEARCH_SQL, params }));
    const start1 = performance.now();
    const correlated = await small.query({ sql: CORRELATED_SEARCH_SQL, params });
    const correlatedMs = performance.now() - start1;
    const same = JSON.stringify(correlated) === JSON.stringify(used.value);
    console.log(`recipient test over ${SMALL} e-mails (${used.value.length} rows, same rows: ${same}):`);
    console.log(`  uncorrelated IN (best of ${REPEATS}) ${ms(used.ms)}`);
    console.log(`  correlated EXISTS (once)      ${ms(correlatedMs)}`);
    console.log(`  ratio correlated/uncorrelated ${(correlatedMs / used.ms).toFixed(0).padStart(9)} x`);
  } finally {
    await large.close();
    await small.close();
  }
}

await main();
