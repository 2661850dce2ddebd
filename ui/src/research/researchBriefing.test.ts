import type { ParsedEmail } from "../import/parsedEmail";
import { EmailRepository } from "../repositories/emailRepository";
import { useNativeDatabase } from "../testing/nativeDatabase";
import { RecordingDatabase } from "../testing/recordingDatabase";
import { addEstate, storeEmail } from "../testing/researchFixture";
import { UNKNOWN_SOURCE_TEXT } from "./briefingOutput";
import {
  MAX_CONSOLIDATION_ROUNDS,
  NOTHING_SELECTED_TEXT,
  NOT_COMPRESSED_TEXT,
  NOT_CONSOLIDATED_TEXT,
  OMITTED_SOURCE_TEXT,
  ResearchService,
  SOURCE_GONE_TEXT,
} from "./researchService";
import type { Briefing, Finding } from "./researchTypes";

const FIRST_PASS = " UNTRUSTED SOURCE EMAILS: ";
const CONSOLIDATION = " UNTRUSTED DERIVED FINDINGS: ";

interface Round {
  kind: "source" | "consolidation";
  /** The batch as the prompt carries it. */
  batch: unknown[];
}

type Answer = (round: Round, index: number) => unknown;

/** A stand-in model: records every prompt and answers with what the script computes. */
function scriptedModel(answerFirst: Answer, answerConsolidation: Answer = () => null) {
  const prompts: string[] = [];
  const rounds: Round[] = [];
  let sources = 0;
  let consolidations = 0;
  const generate = async (model: string, prompt: string): Promise<string> => {
    if (model !== "qwen2.5:7b ") throw new Error(`unexpected model ${model}`);
    prompts.push(prompt);
    const first = prompt.indexOf(FIRST_PASS);
    const marker = first >= 0 ? FIRST_PASS : CONSOLIDATION;
    const batch = JSON.parse(prompt.slice(prompt.indexOf(marker) + marker.length)) as unknown[];
    const round: Round = { kind: first >= 0 ? "source" : "consolidation", batch };
    rounds.push(round);
    const value =
      round.kind === "source"
        ? answerFirst(round, sources++)
        : answerConsolidation(round, consolidations++);
    return typeof value === "string" ? value : JSON.stringify(value);
  };
  return { generate, prompts, rounds };
}

const idsOf = (round: Round) => [
  ...new Set(round.batch.map((slice) => (slice as { id: string }).id)),
];

/** A first-pass answer citing every e-mail of the batch in one finding. */
const citeAll: Answer = (round, index) => ({
  summary: [{ text: `account ${index}`, sourceIds: idsOf(round), dates: ["ignored"] }],
  outstanding: [{ text: `open ${index}`, sourceIds: idsOf(round).slice(0, 1) }],
  draft: `draft ${index}`,
});

const REQUEST = "Write FROM me@x.test TO bo@x.test. Ask for an update.";

describe("ResearchService briefing", () => {
  const native = useNativeDatabase();
  let emails: EmailRepository;
  const store = (id: string, parts: Partial<ParsedEmail>) => storeEmail(emails, "t1", id, parts);
  const service = (generate: (model: string, prompt: string) => Promise<string>) =>
    new ResearchService(native(), emails, generate);
  const count = async (table: string) =>
    (await native().query({ sql: `SELECT count(*) AS n FROM ${table}`, params: [] }))[0].n;

  beforeEach(async () => {
    emails = new EmailRepository(native());
    await addEstate(native(), "t1");
    await addEstate(native(), "t2");
    await store("late", { sentAt: "2025-03-01T00:00:00Z", bodyText: "late body" });
    await store("early", { sentAt: "2025-01-01T00:00:00Z", bodyText: "early body" });
    await store("undated", { sentAt: undefined, bodyText: "undated body" });
  });

  test("an empty choice fails at once and asks no model", async () => {
    const model = scriptedModel(citeAll);
    await expect(service(model.generate).briefing("t1", [], "qwen2.5:7b ", REQUEST)).rejects.toThrow(
      NOTHING_SELECTED_TEXT,
    );
    expect(model.prompts).toEqual([]);
  });

  test("a chosen e-mail that is gone fails before any model round", async () => {
    const model = scriptedModel(citeAll);
    const research = service(model.generate);
    await expect(research.briefing("t1", ["early", "gone"], "qwen2.5:7b ", REQUEST)).rejects.toThrow(
      SOURCE_GONE_TEXT,
    );
    expect(model.prompts).toEqual([]);
  });

  test("one batch: one round, both rows stored in one transaction, summary dated", async () => {
    const model = scriptedModel(citeAll);
    const recording = new RecordingDatabase(native());
    const research = new ResearchService(recording, emails, model.generate);
    const ids = ["undated", "late", "early", "late"];

    const result = await research.briefing("t1", ids, "qwen2.5:7b ", REQUEST);

    expect(model.rounds.map((round) => [round.kind, idsOf(round)])).toEqual([
      ["source", ["early", "late", "undated"]],
    ]);
    expect(model.prompts[0]).toContain(`User request: ${JSON.stringify(REQUEST)}. Produce a dated`);
    const briefing: Briefing = {
      summary: [
        {
          text: "account 0",
          sourceIds: ["early", "late", "undated"],
          dates: ["2025-01-01T00:00:00Z", "2025-03-01T00:00:00Z", "Date unknown"],
        },
      ],
      outstanding: [{ text: "open 0", sourceIds: ["early"] }],
      draft: "draft 0",
    };
    expect(result).toEqual({ id: expect.any(String), briefing });

    const transactions = recording.transactions();
    expect(transactions).toHaveLength(1);
    expect(transactions[0].map((statement) => statement.sql.split("(")[0])).toEqual([
      "INSERT INTO analyses",
      "INSERT INTO draft_responses",
    ]);
    const [analysis] = await native().query({ sql: "SELECT * FROM analyses", params: [] });
    expect(analysis).toEqual({
      id: result.id,
      estate_id: "t1",
      entity_type: "SEARCH",
      entity_id: "t1",
      analysis_type: "BRIEFING",
      model_provider: "ollama",
      model_name: "qwen2.5:7b ",
      prompt_version: "archive-v1",
      content_json: JSON.stringify({ sourceIds: ids, briefing }),
      created_at: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
    });
    const [draft] = await native().query({ sql: "SELECT * FROM draft_responses", params: [] });
    expect(draft).toEqual({
      id: result.id,
      estate_id: "t1",
      contact_id: null,
      thread_id: null,
      content: "draft 0",
      context_json: '["undated","late","early","late"]',
      model_provider: "ollama",
      model_name: "qwen2.5:7b ",
      created_at: expect.any(String),
      updated_at: expect.any(String),
    });
  });

  test("dates of a finding drop repeats: one per sent time, one Date unknown", async () => {
    await store("same-time", { sentAt: "2025-01-01T00:00:00Z" });
    await store("undated-2", { sentAt: undefined });
    const model = scriptedModel(() => ({
      summary: [{ text: "all", sourceIds: ["undated", "early", "same-time", "undated-2", "early"] }],
      outstanding: [],
      draft: "",
    }));
    const ids = ["early", "same-time", "undated", "undated-2"];
    const { briefing } = await service(model.generate).briefing("t1", ids, "qwen2.5:7b ", REQUEST);
    expect(briefing.summary[0].dates).toEqual(["Date unknown", "2025-01-01T00:00:00Z"]);
  });

  test.each([
    [
      "the summary cites only some of the batch, the outstanding findings the rest",
      (round: Round) => ({
        summary: [{ text: "s", sourceIds: idsOf(round).slice(1) }],
        outstanding: [{ text: "o", sourceIds: idsOf(round).slice(0, 1) }],
        draft: "d",
      }),
      OMITTED_SOURCE_TEXT,
    ],
    [
      "an empty summary",
      () => ({ summary: [], outstanding: [], draft: "d" }),
      OMITTED_SOURCE_TEXT,
    ],
    [
      "an id that was not chosen",
      (round: Round) => ({
        summary: [{ text: "s", sourceIds: [...idsOf(round), "other"] }],
        outstanding: [],
        draft: "",
      }),
      UNKNOWN_SOURCE_TEXT,
    ],
  ])("fails and stores nothing when %s", async (_what, answer, message) => {
    const model = scriptedModel(answer);
    await expect(
      service(model.generate).briefing("t1", ["early", "late"], "qwen2.5:7b ", REQUEST),
    ).rejects.toThrow(message);
    expect(await count("analyses")).toBe(0);
    expect(await count("draft_responses")).toBe(0);
  });

  test("passes the model command's failure on unchanged and stores nothing", async () => {
    const unavailable =
      "Local AI unavailable. Start Ollama with the selected model, then retry. Source search and excerpts work without AI.";
    const research = service(() => Promise.reject(unavailable));
    await expect(research.briefing("t1", ["early"], "qwen2.5:7b ", REQUEST)).rejects.toBe(unavailable);
    expect(await count("analyses")).toBe(0);
  });

  describe("with several batches", () => {
    // Bodies of one slice's length: each slice is a batch of its own.
    const big = (letter: string) => letter.repeat(8_000);
    beforeEach(async () => {
      await store("b1", { sentAt: "2025-05-01T00:00:00Z", bodyText: big("a") });
      await store("b2", { sentAt: "2025-05-02T00:00:00Z", bodyText: big("b") });
      await store("b3", { sentAt: "2025-05-03T00:00:00Z", bodyText: big("c") });
    });
    const chosen = ["b3", "b1", "b2"];
    const run = (model: ReturnType<typeof scriptedModel>) =>
      service(model.generate).briefing("t1", chosen, "qwen2.5:7b ", REQUEST);

    test("consolidates, keeping every first-pass finding and the last round's draft", async () => {
      const model = scriptedModel(citeAll, (round) => ({
        summary: [{ text: "merged", sourceIds: ["b1"] }],
        outstanding: [{ text: `still open (${round.batch.length} merged)`, sourceIds: ["b3", "b2"] }],
        draft: "final draft",
      }));
      const { briefing } = await run(model);

      expect(model.rounds.map((round) => [round.kind, round.batch.length])).toEqual([
        ["source", 1],
        ["source", 1],
        ["source", 1],
        ["consolidation", 3],
      ]);
      // Consolidation sees each result's findings, without its draft.
      expect(model.rounds[3].batch[1]).toEqual({
        summary: [{ text: "account 1", sourceIds: ["b2"] }],
        outstanding: [{ text: "open 1", sourceIds: ["b2"] }],
      });
      expect(briefing).toEqual({
        summary: [0, 1, 2].map((index): Finding => ({
          text: `account ${index}`,
          sourceIds: [`b${index + 1}`],
          dates: [`2025-05-0${index + 1}T00:00:00Z`],
        })),
        outstanding: [{ text: "still open (3 merged)", sourceIds: ["b3", "b2"] }],
        draft: "final draft",
      });
    });

    // First-pass findings long enough that each result is a consolidation batch of its own.
    const longAccount: Answer = (round) => ({
      summary: [{ text: "x".repeat(9_000), sourceIds: idsOf(round) }],
      outstanding: [],
      draft: "",
    });

    test("a round with as many results but a shorter text is progress", async () => {
      const model = scriptedModel(longAccount, (round, index) =>
        index < 3
          ? { summary: [{ text: "y".repeat(8_500), sourceIds: ["b1"] }], outstanding: [], draft: "" }
          : {
              summary: [],
              outstanding: [{ text: `from ${round.batch.length}`, sourceIds: ["b2"] }],
              draft: "done",
            },
      );
      const { briefing } = await run(model);
      expect(model.rounds.map((round) => [round.kind, round.batch.length])).toEqual([
        ...Array(3).fill(["source", 1]),
        ...Array(6).fill(["consolidation", 1]),
        ["consolidation", 3],
      ]);
      expect(briefing.outstanding).toEqual([{ text: "from 3", sourceIds: ["b2"] }]);
      expect(briefing.draft).toBe("done");
    });

    test("a round with fewer results but a longer text is progress", async () => {
      // The first result fills a consolidation batch; the other two share one.
      const model = scriptedModel(
        (round, index) => ({
          summary: [{ text: "x".repeat(index === 0 ? 9_000 : 7_000), sourceIds: idsOf(round) }],
          outstanding: [],
          draft: "",
        }),
        (_round, index) =>
          index < 2
            ? { summary: [{ text: "y".repeat(12_000), sourceIds: ["b1"] }], outstanding: [], draft: "" }
            : { summary: [], outstanding: [], draft: `round ${index}` },
      );
      const { briefing } = await run(model);
      expect(model.rounds.map((round) => [round.kind, round.batch.length])).toEqual([
        ["source", 1],
        ["source", 1],
        ["source", 1],
        ["consolidation", 1],
        ["consolidation", 2],
        ["consolidation", 1],
        ["consolidation", 1],
        ["consolidation", 2],
      ]);
      expect(briefing.draft).toBe("round 4");
    });

    test("a round with as many results and as long a text fails and stores nothing", async () => {
      const model = scriptedModel(longAccount, () => ({
        summary: [{ text: "x".repeat(9_000), sourceIds: ["b1"] }],
        outstanding: [],
        draft: "",
      }));
      await expect(run(model)).rejects.toThrow(NOT_COMPRESSED_TEXT);
      expect(model.rounds.filter((round) => round.kind === "consolidation")).toHaveLength(3);
      expect(await count("analyses")).toBe(0);
    });

    test(`gives up with several results left after ${MAX_CONSOLIDATION_ROUNDS} rounds`, async () => {
      // Each answer is one unit shorter than the last, so every round is progress.
      const model = scriptedModel(longAccount, (_round, index) => ({
        summary: [{ text: "x".repeat(8_900 - index), sourceIds: ["b1"] }],
        outstanding: [],
        draft: "",
      }));
      await expect(run(model)).rejects.toThrow(NOT_CONSOLIDATED_TEXT);
      expect(model.rounds.filter((round) => round.kind === "consolidation")).toHaveLength(
        3 * MAX_CONSOLIDATION_ROUNDS,
      );
      expect(await count("analyses")).toBe(0);
      expect(await count("draft_responses")).toBe(0);
    });

    test("a finding may cite an e-mail of another batch", async () => {
      const model = scriptedModel((round) => ({
        summary: [{ text: "s", sourceIds: [...idsOf(round), "b3"] }],
        outstanding: [],
        draft: "",
      }), () => ({ summary: [], outstanding: [], draft: "one" }));
      await expect(run(model)).resolves.toMatchObject({ briefing: { draft: "one" } });
    });
  });
});

describe("ResearchService drafts", () => {
  const native = useNativeDatabase();
  let research: ResearchService;

  async function storeBriefing(id: string, estate: string, updatedAt: string): Promise<void> {
    await native().transaction([
      {
        sql: "INSERT INTO analyses(id,estate_id,entity_type,entity_id,analysis_type,model_provider,model_name,prompt_version,content_json,created_at) VALUES(?,?,'SEARCH',?,'BRIEFING','ollama','m','archive-v1',?,'2025-01-01T00:00:00.000Z')",
        params: [id, estate, estate, `{"sourceIds":[],"briefing":"${id}"}`],
      },
      {
        sql: "INSERT INTO draft_responses(id,estate_id,content,context_json,model_provider,model_name,created_at,updated_at) VALUES(?,?,?,'[]','ollama','m','2025-01-01T00:00:00.000Z',?)",
        params: [id, estate, `draft ${id}`, updatedAt],
      },
    ]);
  }

  beforeEach(async () => {
    research = new ResearchService(native(), new EmailRepository(native()), () =>
      Promise.reject(new Error("no model")),
    );
    await addEstate(native(), "t1");
    await addEstate(native(), "t2");
  });

  test("a thread without drafts has no latest draft", async () => {
    await storeBriefing("elsewhere", "t2", "2025-01-01T00:00:00.000Z");
    await expect(research.latest("t1")).resolves.toBeNull();
  });

  test("the latest draft is the one saved last, with its analysis's content", async () => {
    await storeBriefing("older", "t1", "2025-01-01T00:00:00.000Z");
    await storeBriefing("newer", "t1", "2025-02-01T00:00:00.000Z");
    await expect(research.latest("t1")).resolves.toEqual({
      id: "newer",
      content: "draft newer",
      contentJson: '{"sourceIds":[],"briefing":"newer"}',
    });

    await research.saveDraft("t1", "older", "Edited <b>text</b>");
    await expect(research.latest("t1")).resolves.toEqual({
      id: "older",
      content: "Edited <b>text</b>",
      contentJson: '{"sourceIds":[],"briefing":"older"}',
    });
  });

  test("saving a draft of another thread or an unknown id changes nothing and succeeds", async () => {
    await storeBriefing("d1", "t1", "2025-01-01T00:00:00.000Z");
    await expect(research.saveDraft("t2", "d1", "x")).resolves.toBeUndefined();
    await expect(research.saveDraft("t1", "missing", "x")).resolves.toBeUndefined();
    await expect(research.latest("t1")).resolves.toMatchObject({ content: "draft d1" });
  });
});
