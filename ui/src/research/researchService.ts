// The research service: searches one thread with exclusions and reply linking, reads the
// chosen sources, has the local model write a briefing with a draft reply, and stores and
// reloads drafts. It reads and writes only through the given database and repository.

import type { Database, QueryRows } from "../database/types";
import { newId } from "../lib/ids";
import { unicodeLowerCase } from "../lib/lowerCase";
import { nowIso } from "../lib/time";
import { trimWhiteSpace } from "../lib/whiteSpace";
import type { EmailRepository } from "../repositories/emailRepository";
import type { EmailRecord } from "../repositories/emailTypes";
import type { GenerateText } from "../services/localModel";
import { parseBriefingOutput } from "./briefingOutput";
import { CONSOLIDATION_PASS, SOURCE_PASS, batchPrompt, instructionText } from "./briefingPrompt";
import type { Pass } from "./briefingPrompt";
import { isExcludedSender, parseExclusions } from "./exclusions";
import { findLinkedReplies } from "./linkedReplies";
import type { Briefing, BriefingResult, Finding, SavedDraft, SearchHit } from "./researchTypes";
import { linkingSearchStatement, searchStatement } from "./searchStatement";
import { packBatches, sliceSources } from "./sourceSlices";

export { SEARCH_SQL } from "./searchStatement";

// The same rows and order as SEARCH_SQL with an empty needle, restricted to the rowids in
// the JSON list given as the second parameter. The unary plus keeps the planner from walking
// the whole thread by its estate index: the rows are looked up by rowid instead.
const REACHED_SQL =
  "SELECT e.id,e.subject,e.sender_email AS senderEmail,e.sender_name AS senderName,e.sent_at AS sentAt,substr(e.body_text,1,500) AS excerpt FROM emails e WHERE +e.estate_id=? AND e.rowid IN (SELECT value FROM json_each(?)) ORDER BY e.sent_at IS NULL,e.sent_at,e.id";
const INSERT_ANALYSIS_SQL =
  "INSERT INTO analyses(id,estate_id,entity_type,entity_id,analysis_type,model_provider,model_name,prompt_version,content_json,created_at) VALUES(?,?,?,?,?,?,?,?,?,?)";
const INSERT_DRAFT_SQL =
  "INSERT INTO draft_responses(id,estate_id,content,context_json,model_provider,model_name,created_at,updated_at) VALUES(?,?,?,?,?,?,?,?)";
const SAVE_DRAFT_SQL =
  "UPDATE draft_responses SET content=?,updated_at=? WHERE id=? AND estate_id=?";
const LATEST_DRAFT_SQL =
  "SELECT d.id,d.content,a.content_json AS contentJson FROM draft_responses d JOIN analyses a ON a.id=d.id WHERE d.estate_id=? ORDER BY d.updated_at DESC LIMIT 1";

export const SOURCE_GONE_TEXT = "A selected source is no longer available. Search again.";
export const NOTHING_SELECTED_TEXT = "Select correspondence first.";
export const OMITTED_SOURCE_TEXT =
  "The model omitted a source from its dated summary. Nothing was saved; retry with a stronger model.";
export const NOT_COMPRESSED_TEXT =
  "The model did not compress its findings enough to consolidate them. Nothing was saved.";
export const NOT_CONSOLIDATED_TEXT =
  "The model could not consolidate this history. Nothing was saved.";
export const DATE_UNKNOWN_TEXT = "Date unknown";

/** Consolidation rounds before a history that still has several results is given up. */
export const MAX_CONSOLIDATION_ROUNDS = 8;
const PROMPT_VERSION = "archive-v1";
const MODEL_PROVIDER = "ollama";
// Sorts undated sources after every dated one.
const UNDATED_KEY = "9999";

export class ResearchService {
  constructor(
    readonly db: Database,
    readonly emails: EmailRepository,
    readonly generate: GenerateText,
  ) {}

  /**
   * The thread's e-mails holding the phrase, in date order, without excluded senders; with
   * linking on, also the replies linked to them through their headers (`related` true).
   */
  async search(
    estateId: string,
    phrase: string,
    linkReplied: boolean,
    exclusionText = "",
  ): Promise<SearchHit[]> {
    const exclusions = parseExclusions(exclusionText);
    const needle = unicodeLowerCase(trimWhiteSpace(phrase));
    if (!linkReplied || needle === "") {
      const rows = await this.db.query(searchStatement(estateId, needle));
      return withoutExcluded(rows as unknown as SearchHit[], exclusions);
    }

    // Within the search, e-mails are known by rowid, the shortest key the rows have.
    const matches = await this.db.query(linkingSearchStatement(estateId, needle));
    const direct = matches.filter((row) => !isExcludedSender(String(row.senderEmail), exclusions));
    if (direct.length === 0) return [];
    const reached = await findLinkedReplies(
      this.db,
      estateId,
      direct.map((row) => Number(row.rowid)),
    );
    // Where linking added nothing, the hits are the answer as they stand.
    if (reached.size === direct.length && direct.every((row) => reached.has(Number(row.rowid)))) {
      return direct.map((row) => ({ ...hitOf(row), related: false }));
    }
    // The reached e-mails, the hits among them, in the order and under the exclusions of a
    // search; an excluded e-mail passed on its links but is not shown. Only the reached rows
    // are read: the whole thread with its excerpts would be tens of megabytes for a large
    // thread and give the same rows.
    const found = await this.db.query({
      sql: REACHED_SQL,
      params: [estateId, JSON.stringify([...reached])],
    });
    const directIds = new Set(direct.map((row) => String(row.id)));
    return withoutExcluded(found as unknown as SearchHit[], exclusions).map((row) => ({
      ...row,
      related: !directIds.has(row.id),
    }));
  }

  /**
   * The chosen e-mails without repeats, dated ones first in ascending order. Throws when one
   * is no longer in the thread; nothing is answered in part.
   */
  async sources(estateId: string, ids: readonly string[]): Promise<EmailRecord[]> {
    const records: EmailRecord[] = [];
    for (const id of new Set(ids)) {
      const record = await this.emails.get(estateId, id);
      if (record === null) throw new Error(SOURCE_GONE_TEXT);
      records.push(record);
    }
    const key = (record: EmailRecord) => record.sentAt ?? UNDATED_KEY;
    return records.sort((a, b) => key(a).localeCompare(key(b)));
  }

  /**
   * Has the model write a briefing over the chosen e-mails, validates every answer against
   * them and stores the briefing with its draft. Nothing is stored unless every step passed.
   */
  async briefing(
    estateId: string,
    ids: readonly string[],
    model: string,
    request: string,
  ): Promise<BriefingResult> {
    const records = await this.sources(estateId, ids);
    if (records.length === 0) throw new Error(NOTHING_SELECTED_TEXT);
    const permitted: ReadonlySet<string> = new Set(ids);
    const instruction = instructionText(request);
    const round = async (pass: Pass, batch: readonly string[]): Promise<Briefing> =>
      parseBriefingOutput(
        await this.generate(model, batchPrompt(instruction, pass, batch)),
        permitted,
      );

    const slices = sliceSources(records);
    const firstPass: Briefing[] = [];
    let offset = 0;
    for (const batch of packBatches(slices.map((slice) => slice.json))) {
      const result = await round(SOURCE_PASS, batch);
      const cited = new Set(result.summary.flatMap((finding) => finding.sourceIds));
      const batchSlices = slices.slice(offset, offset + batch.length);
      offset += batch.length;
      if (batchSlices.some((slice) => !cited.has(slice.emailId))) {
        throw new Error(OMITTED_SOURCE_TEXT);
      }
      firstPass.push(result);
    }

    let current = firstPass;
    for (let rounds = 0; current.length > 1; rounds++) {
      if (rounds === MAX_CONSOLIDATION_ROUNDS) throw new Error(NOT_CONSOLIDATED_TEXT);
      const texts = current.map(({ summary, outstanding }) =>
        JSON.stringify({ summary, outstanding }),
      );
      const next: Briefing[] = [];
      for (const batch of packBatches(texts)) next.push(await round(CONSOLIDATION_PASS, batch));
      // A round that neither merges results nor shortens them would run to the limit.
      if (
        next.length >= current.length &&
        JSON.stringify(next).length >= JSON.stringify(current).length
      ) {
        throw new Error(NOT_COMPRESSED_TEXT);
      }
      current = next;
    }

    const sentAt = new Map(records.map((record) => [record.id, record.sentAt]));
    const dated = (finding: Finding): Finding => ({
      text: finding.text,
      sourceIds: finding.sourceIds,
      dates: [...new Set(finding.sourceIds.map((id) => sentAt.get(id) ?? DATE_UNKNOWN_TEXT))],
    });
    const [final] = current;
    const briefing: Briefing = {
      summary: firstPass.flatMap((result) => result.summary.map(dated)),
      outstanding: final.outstanding,
      draft: final.draft,
    };

    const id = newId();
    const chosen = [...ids];
    await this.db.transaction([
      {
        sql: INSERT_ANALYSIS_SQL,
        params: [
          id,
          estateId,
          "SEARCH",
          estateId,
          "BRIEFING",
          MODEL_PROVIDER,
          model,
          PROMPT_VERSION,
          JSON.stringify({ sourceIds: chosen, briefing }),
          nowIso(),
        ],
      },
      {
        sql: INSERT_DRAFT_SQL,
        params: [
          id,
          estateId,
          briefing.draft,
          JSON.stringify(chosen),
          MODEL_PROVIDER,
          model,
          nowIso(),
          nowIso(),
        ],
      },
    ]);
    return { id, briefing };
  }

  /** Stores an edited draft; an id without a row changes nothing and still succeeds. */
  async saveDraft(estateId: string, draftId: string, content: string): Promise<void> {
    await this.db.transaction([
      { sql: SAVE_DRAFT_SQL, params: [content, nowIso(), draftId, estateId] },
    ]);
  }

  /** The thread's most recently updated draft, or null when it has none. */
  async latest(estateId: string): Promise<SavedDraft | null> {
    const [row] = await this.db.query({ sql: LATEST_DRAFT_SQL, params: [estateId] });
    return row === undefined ? null : (row as unknown as SavedDraft);
  }
}

// A row of the linking search as a search hit: its hit columns, without its rowid.
function hitOf(row: QueryRows[number]): SearchHit {
  const { id, subject, senderEmail, senderName, sentAt, excerpt } = row;
  return { id, subject, senderEmail, senderName, sentAt, excerpt } as unknown as SearchHit;
}

function withoutExcluded(hits: SearchHit[], exclusions: readonly string[]): SearchHit[] {
  return exclusions.length === 0
    ? hits
    : hits.filter((hit) => !isExcludedSender(hit.senderEmail, exclusions));
}
