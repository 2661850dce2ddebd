// The open thread's research panel: searches the thread with exclusions and linked replies,
// pages through the dated excerpts, lets the user choose the e-mails to summarise, has the
// local model write a briefing with a draft reply, and saves and copies that draft. It holds
// view state only; every rule lives in the research service.

import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { errorText } from "../lib/errorText";
import { trimWhiteSpace } from "../lib/whiteSpace";
import { exclusionStorageKey, loadExclusions } from "../research/exclusions";
import {
  DEFAULT_MODEL,
  MODEL_SETTING,
  OWN_ADDRESS_SETTING,
  readSetting,
  writeSetting,
} from "../research/panelSettings";
import type { ResearchService } from "../research/researchService";
import type { Briefing, Finding, SearchHit } from "../research/researchTypes";

/** The operations of the research service that the panel calls. */
export type ResearchPanelService = Pick<
  ResearchService,
  "search" | "briefing" | "saveDraft" | "latest"
>;

export interface ResearchPanelProps {
  caseId: string;
  service: ResearchPanelService;
  /** Shows the e-mail in the source view and scrolls it into sight. */
  onView: (emailId: string) => Promise<void>;
}

export const PAGE_SIZE = 100;
export const DEFAULT_REQUEST =
  "Summarize where we are and ask for an update on outstanding matters.";
export const DRAFT_LOAD_FAILED = "Could not load the saved draft.";
export const SEARCH_AGAIN = "Search again to apply your changes.";
export const FOUND_SUFFIX = " messages found. All selected for summary.";
export const EXCLUSIONS_NOT_SAVED = " Exclusions applied, but could not be saved on this computer.";
export const BRIEFING_SAVED = "Summary and draft saved. Review against the source emails.";
export const DRAFT_SAVED = "Draft saved.";
export const DRAFT_COPIED = "Draft copied.";
export const WORKING = "Working…";
const EXCLUSION_HELP =
  "One sender address or domain per line. Domains include their subdomains. Saved when you search, and remembered for this search phrase in this thread. Emails stay in your archive. Clear the list to include them again. Exclusions also apply to linked replies.";

/** A result's sent time in the user's locale, or the stored text when it is no date at all. */
export function formatSentAt(sentAt: string | null): string {
  if (sentAt === null || sentAt === "") return "Date unknown";
  const date = new Date(sentAt);
  return Number.isNaN(date.getTime()) ? sentAt : date.toLocaleString();
}

function isFinding(value: unknown): value is Finding {
  if (typeof value !== "object" || value === null) return false;
  const { text, sourceIds, dates } = value as Record<string, unknown>;
  const texts = (list: unknown) =>
    Array.isArray(list) && list.every((item) => typeof item === "string");
  return typeof text === "string" && texts(sourceIds) && (dates === undefined || texts(dates));
}

/**
 * The briefing of a stored analysis. Throws when the text is not the shape the panel draws,
 * so that a damaged row gives the load failure text rather than breaking the panel.
 */
function storedBriefing(contentJson: string): Briefing {
  const content: unknown = JSON.parse(contentJson);
  const briefing = (content as { briefing?: unknown } | null)?.briefing as
    | Record<string, unknown>
    | undefined;
  if (
    typeof briefing !== "object" ||
    briefing === null ||
    !Array.isArray(briefing.summary) ||
    !briefing.summary.every(isFinding) ||
    !Array.isArray(briefing.outstanding) ||
    !briefing.outstanding.every(isFinding) ||
    typeof briefing.draft !== "string"
  ) {
    throw new Error(DRAFT_LOAD_FAILED);
  }
  return briefing as unknown as Briefing;
}

export function ResearchPanel({ caseId, service, onView }: ResearchPanelProps) {
  const [phrase, setPhrase] = useState("");
  const [exclusionText, setExclusionText] = useState(() => loadExclusions(caseId, ""));
  const [linkReplies, setLinkReplies] = useState(true);
  const [results, setResults] = useState<SearchHit[]>([]);
  const [selection, setSelection] = useState<ReadonlySet<string>>(() => new Set());
  const [page, setPage] = useState(0);
  const [model, setModel] = useState(() => readSetting(MODEL_SETTING, DEFAULT_MODEL));
  const [ownAddress, setOwnAddress] = useState(() => readSetting(OWN_ADDRESS_SETTING, ""));
  const [recipient, setRecipient] = useState("");
  const [request, setRequest] = useState(DEFAULT_REQUEST);
  const [briefing, setBriefing] = useState<Briefing | null>(null);
  const [draftText, setDraftText] = useState("");
  const [draftId, setDraftId] = useState("");
  // A count rather than a flag: Copy draft may run while a briefing is being generated, and
  // the first of them to end must not unlock the controls while the other still runs.
  const [running, setRunning] = useState(0);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const runningNow = useRef(0);
  const mounted = useRef(true);
  // Set once this panel has shown a briefing of its own, which the saved one must not replace.
  const briefed = useRef(false);
  const busy = running > 0;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let open = true;
    service.latest(caseId).then(
      (saved) => {
        if (!open || saved === null || briefed.current) return;
        setDraftId(saved.id);
        setDraftText(saved.content);
        try {
          setBriefing(storedBriefing(saved.contentJson));
        } catch {
          setError(DRAFT_LOAD_FAILED);
        }
      },
      () => {
        if (open) setError(DRAFT_LOAD_FAILED);
      },
    );
    return () => {
      open = false;
    };
  }, [caseId, service]);

  async function run(operation: () => Promise<void>): Promise<void> {
    runningNow.current++;
    setRunning((count) => count + 1);
    setError("");
    setStatus("");
    try {
      await operation();
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      runningNow.current--;
      if (mounted.current) setRunning((count) => count - 1);
    }
  }

  function invalidate() {
    setResults([]);
    setSelection(new Set());
    setPage(0);
    setStatus(SEARCH_AGAIN);
  }

  function submitSearch(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    // The controls are disabled while busy; this also holds before that render is committed.
    if (runningNow.current > 0) return;
    const asked = { phrase, exclusionText, linkReplies };
    void run(async () => {
      const { phrase: needle, linkReplies: linked, exclusionText: excluded } = asked;
      const hits = await service.search(caseId, needle, linked, excluded);
      if (!mounted.current) return;
      const stored = writeSetting(exclusionStorageKey(caseId, asked.phrase), asked.exclusionText);
      setResults(hits);
      setPage(0);
      setSelection(new Set(hits.map((hit) => hit.id)));
      setStatus(`${hits.length}${FOUND_SUFFIX}${stored ? "" : EXCLUSIONS_NOT_SAVED}`);
    });
  }

  function createBriefing() {
    if (runningNow.current > 0) return;
    const ids = [...selection];
    const chosenModel = model;
    const text = `Write FROM ${ownAddress} TO ${recipient}. ${request}`;
    void run(async () => {
      const result = await service.briefing(caseId, ids, chosenModel, text);
      if (!mounted.current) return;
      briefed.current = true;
      setBriefing(result.briefing);
      setDraftText(result.briefing.draft);
      setDraftId(result.id);
      setStatus(BRIEFING_SAVED);
    });
  }

  function saveDraft() {
    if (runningNow.current > 0) return;
    const saved = { id: draftId, text: draftText };
    void run(async () => {
      await service.saveDraft(caseId, saved.id, saved.text);
      if (mounted.current) setStatus(DRAFT_SAVED);
    });
  }

  function copyDraft() {
    const text = draftText;
    void run(async () => {
      await navigator.clipboard.writeText(text);
      if (mounted.current) setStatus(DRAFT_COPIED);
    });
  }

  function selectAll() {
    setSelection((current) => new Set([...current, ...results.map((hit) => hit.id)]));
  }

  function toggle(id: string, selected: boolean) {
    setSelection((current) => {
      const next = new Set(current);
      if (selected) next.add(id);
      else next.delete(id);
      return next;
    });
  }

  const pages = Math.ceil(results.length / PAGE_SIZE);
  const shown = results.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE);
  const canCreate =
    !busy &&
    selection.size > 0 &&
    trimWhiteSpace(model) !== "" &&
    trimWhiteSpace(ownAddress) !== "" &&
    trimWhiteSpace(recipient) !== "";

  return (
    <div className="research">
      <form onSubmit={submitSearch}>
        <label htmlFor="search">Name, email address, subject or exact phrase</label>
        <input
          id="search"
          type="text"
          placeholder="For example: project update"
          disabled={busy}
          value={phrase}
          onChange={(event) => {
            const next = event.target.value;
            setPhrase(next);
            setExclusionText(loadExclusions(caseId, next));
            invalidate();
          }}
        />
        <label htmlFor="search-exclusions">Exclude senders or domains from this search</label>
        <textarea
          id="search-exclusions"
          rows={3}
          placeholder={"newsletter@example.com\nexample.org"}
          aria-describedby="exclusion-help"
          disabled={busy}
          value={exclusionText}
          onChange={(event) => {
            setExclusionText(event.target.value);
            invalidate();
          }}
        />
        <p id="exclusion-help" className="muted">
          {EXCLUSION_HELP}
        </p>
        <button
          type="button"
          disabled={busy || exclusionText === ""}
          onClick={() => {
            setExclusionText("");
            invalidate();
          }}
        >
          Clear exclusions
        </button>
        <label className="check">
          <input
            type="checkbox"
            disabled={busy}
            checked={linkReplies}
            onChange={(event) => {
              setLinkReplies(event.target.checked);
              invalidate();
            }}
          />
          Include replies linked by message headers
        </label>
        <button type="submit" disabled={busy}>
          Search history
        </button>
      </form>
      {error !== "" && (
        <p role="alert" className="error">
          {error}
        </p>
      )}
      <p role="status">{busy ? WORKING : status}</p>
      {results.length > 0 && (
        <>
          <h3>Dated source excerpts ({results.length})</h3>
          <p>
            These are source excerpts, not AI summaries. Unknown dates stay unknown. Related
            replies need matching message headers.
          </p>
          <button type="button" onClick={selectAll}>
            Select all
          </button>{" "}
          <button type="button" onClick={() => setSelection(new Set())}>
            Clear selection
          </button>
          <div className="timeline">
            {shown.map((hit) => (
              <article key={hit.id}>
                <label className="check">
                  <input
                    type="checkbox"
                    checked={selection.has(hit.id)}
                    onChange={(event) => toggle(hit.id, event.target.checked)}
                  />
                  {formatSentAt(hit.sentAt)} · {hit.senderName || hit.senderEmail}{" "}
                  {hit.related ? "· Linked reply" : ""}
                </label>
                <button type="button" onClick={() => void onView(hit.id)}>
                  {hit.subject ? hit.subject : "(No subject)"}
                </button>
                <p>{hit.excerpt ? hit.excerpt : "Open source to inspect the message body."}</p>
              </article>
            ))}
          </div>
          <div className="controls">
            <button type="button" disabled={page === 0} onClick={() => setPage(page - 1)}>
              Previous 100
            </button>
            <span>
              Page {page + 1} of {pages}
            </span>
            <button
              type="button"
              disabled={(page + 1) * PAGE_SIZE >= results.length}
              onClick={() => setPage(page + 1)}
            >
              Next 100
            </button>
          </div>
          <h3>Summarize and draft ({selection.size} selected)</h3>
          <p>
            Uses Ollama running on this computer. Install a text model in Ollama and enter its
            name below. Your emails stay local.
          </p>
          <label htmlFor="model">Local model name</label>
          <input
            id="model"
            type="text"
            placeholder="Installed Ollama model name"
            value={model}
            onChange={(event) => {
              setModel(event.target.value);
              writeSetting(MODEL_SETTING, event.target.value);
            }}
          />
          <label htmlFor="my-email">Your email address (write the reply as you)</label>
          <input
            id="my-email"
            type="email"
            value={ownAddress}
            onChange={(event) => {
              setOwnAddress(event.target.value);
              writeSetting(OWN_ADDRESS_SETTING, event.target.value);
            }}
          />
          <label htmlFor="reply-recipient">Reply to (name or email address)</label>
          <input
            id="reply-recipient"
            type="text"
            value={recipient}
            onChange={(event) => setRecipient(event.target.value)}
          />
          <label htmlFor="request">What should the reply achieve?</label>
          <textarea
            id="request"
            value={request}
            onChange={(event) => setRequest(event.target.value)}
          />
          <button type="button" disabled={!canCreate} onClick={createBriefing}>
            Create summary and draft
          </button>
        </>
      )}
      {briefing && (
        <>
          <h3>Summary — review against sources</h3>
          {briefing.summary.map((finding, index) => (
            <p key={index}>
              <small>{(finding.dates ?? []).join(" · ")}</small>
              {finding.text} <SourceButtons ids={finding.sourceIds} onView={onView} />
            </p>
          ))}
          <h3>Outstanding in this selection</h3>
          {briefing.outstanding.map((finding, index) => (
            <p key={index}>
              {finding.text} <SourceButtons ids={finding.sourceIds} onView={onView} />
            </p>
          ))}
          <label htmlFor="draft">Editable reply draft</label>
          <textarea
            id="draft"
            rows={12}
            value={draftText}
            onChange={(event) => setDraftText(event.target.value)}
          />
          <button type="button" disabled={busy} onClick={saveDraft}>
            Save edits
          </button>{" "}
          <button type="button" onClick={copyDraft}>
            Copy draft
          </button>
        </>
      )}
    </div>
  );
}

interface SourceButtonsProps {
  ids: readonly string[];
  onView: (emailId: string) => Promise<void>;
}

function SourceButtons({ ids, onView }: SourceButtonsProps): ReactNode {
  return ids.map((id, index) => (
    <button key={`${index}-${id}`} type="button" onClick={() => void onView(id)}>
      Source
    </button>
  ));
}
