// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { EmailRepository } from "../repositories/emailRepository";
import { exclusionStorageKey, invalidExclusionText } from "../research/exclusions";
import { ResearchService } from "../research/researchService";
import type { Briefing, BriefingResult, SavedDraft, SearchHit } from "../research/researchTypes";
import { useNativeDatabase } from "../testing/nativeDatabase";
import { addEstate, storeEmail } from "../testing/researchFixture";
import {
  BRIEFING_SAVED,
  DEFAULT_REQUEST,
  DRAFT_COPIED,
  DRAFT_LOAD_FAILED,
  DRAFT_SAVED,
  ResearchPanel,
  SEARCH_AGAIN,
  WORKING,
  formatSentAt,
  type ResearchPanelService,
} from "./ResearchPanel";

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function hit(index: number, parts: Partial<SearchHit> = {}): SearchHit {
  return {
    id: `h${String(index).padStart(3, "0")}`,
    subject: `Subject ${index}`,
    senderEmail: `sender${index}@example.com`,
    senderName: `Sender ${index}`,
    sentAt: `2025-01-02T10:${String(index % 60).padStart(2, "0")}:00.000Z`,
    excerpt: `Excerpt ${index}`,
    ...parts,
  };
}

const hits = (count: number) => Array.from({ length: count }, (_, index) => hit(index));

const BRIEFING: Briefing = {
  summary: [
    {
      text: "Anna asked for the <b>deed</b>.",
      sourceIds: ["h000", "h001"],
      dates: ["2025-01-02T10:00:00.000Z", "Date unknown"],
    },
  ],
  outstanding: [{ text: "The deed is still missing.", sourceIds: ["h001"] }],
  draft: "Dear Anna,\n<script>alert(1)</script>",
};

function saved(briefing: Briefing = BRIEFING, content = "Saved draft text"): SavedDraft {
  return {
    id: "d1",
    content,
    contentJson: JSON.stringify({ sourceIds: ["h000", "h001"], briefing }),
  };
}

type FakeService = { [K in keyof ResearchPanelService]: ReturnType<typeof vi.fn> } &
  ResearchPanelService;

function fakeService(parts: Partial<ResearchPanelService> = {}): FakeService {
  return {
    search: vi.fn(async () => []),
    briefing: vi.fn(async () => ({ id: "new", briefing: BRIEFING })),
    saveDraft: vi.fn(async () => undefined),
    latest: vi.fn(async () => null),
    ...parts,
  } as unknown as FakeService;
}

const field = (label: string) => screen.getByLabelText<HTMLInputElement>(label);
const button = (name: string) => screen.getByRole<HTMLButtonElement>("button", { name });
const heading = (name: string) => screen.getByRole("heading", { level: 3, name });
const statusLine = () => screen.getByRole("status").textContent;
const errorLine = () => screen.queryByRole("alert")?.textContent ?? null;
const entries = () => [...document.querySelectorAll<HTMLElement>(".timeline article")];
const type = (label: string, value: string) =>
  fireEvent.change(field(label), { target: { value } });

const SEARCH_FIELD = "Name, email address, subject or exact phrase";
const EXCLUSIONS = "Exclude senders or domains from this search";
const LINKED = "Include replies linked by message headers";
const MODEL = "Local model name";
const OWN = "Your email address (write the reply as you)";
const RECIPIENT = "Reply to (name or email address)";
const REQUEST = "What should the reply achieve?";
const DRAFT = "Editable reply draft";
const CREATE = "Create summary and draft";

function show(service: ResearchPanelService, caseId = "t1") {
  const onView = vi.fn(async (_id: string) => undefined);
  const view = render(<ResearchPanel caseId={caseId} service={service} onView={onView} />);
  return { onView, ...view };
}

async function search(phrase = "deed") {
  type(SEARCH_FIELD, phrase);
  fireEvent.click(button("Search history"));
  await waitFor(() => expect(statusLine()).not.toBe(WORKING));
}

/** Fills the briefing fields so that the create button's only remaining rule is the selection. */
function fillBriefingFields() {
  type(OWN, "me@example.com");
  type(RECIPIENT, "Anna");
}

beforeEach(() => {
  localStorage.clear();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("ResearchPanel", () => {
  test("starts with the search form, the stored settings and nothing found", async () => {
    localStorage.setItem(exclusionStorageKey("t1", ""), "spam.example");
    localStorage.setItem("my-email", "me@example.com");
    const service = fakeService();
    show(service);
    await waitFor(() => expect(service.latest).toHaveBeenCalledWith("t1"));

    expect(document.querySelector(".research")).not.toBeNull();
    expect(field(SEARCH_FIELD).value).toBe("");
    expect(field(SEARCH_FIELD).placeholder).toBe("For example: project update");
    expect(field(EXCLUSIONS).value).toBe("spam.example");
    expect(field(EXCLUSIONS).getAttribute("aria-describedby")).toBe("exclusion-help");
    expect(document.getElementById("exclusion-help")?.textContent).toBe(
      "One sender address or domain per line. Domains include their subdomains. Saved when you search, and remembered for this search phrase in this thread. Emails stay in your archive. Clear the list to include them again. Exclusions also apply to linked replies.",
    );
    expect(field(LINKED).checked).toBe(true);
    expect(button("Clear exclusions").type).toBe("button");
    expect(button("Search history").type).toBe("submit");
    expect(statusLine()).toBe("");
    expect(errorLine()).toBeNull();
    expect(screen.queryByRole("heading")).toBeNull();
    expect(screen.queryByLabelText(MODEL)).toBeNull();
  });

  test("a search stores the exclusions as typed, lists every hit and selects them all", async () => {
    const found = [
      hit(0),
      hit(1, { senderName: null, subject: null, excerpt: null, sentAt: null, related: true }),
      hit(2, { senderName: "", subject: "", related: false }),
    ];
    const service = fakeService({ search: vi.fn(async () => found) });
    const { onView } = show(service);
    type(SEARCH_FIELD, " Deed ");
    type(EXCLUSIONS, "Spam.example\n");
    fireEvent.click(field(LINKED));
    fireEvent.click(field(LINKED));
    fireEvent.click(button("Search history"));

    await waitFor(() => expect(statusLine()).toBe("3 messages found. All selected for summary."));
    expect(service.search).toHaveBeenCalledWith("t1", " Deed ", true, "Spam.example\n");
    expect(localStorage.getItem(exclusionStorageKey("t1", "deed"))).toBe("Spam.example\n");
    expect(heading("Dated source excerpts (3)")).toBeTruthy();
    expect(heading("Summarize and draft (3 selected)")).toBeTruthy();
    const labels = entries().map((entry) => entry.querySelector("label")!.textContent!.trim());
    expect(labels).toEqual([
      `${formatSentAt(found[0].sentAt)} · Sender 0`,
      "Date unknown · sender1@example.com · Linked reply",
      `${formatSentAt(found[2].sentAt)} · sender2@example.com`,
    ]);
    expect(entries().map((entry) => entry.querySelector("input")!.checked)).toEqual([
      true,
      true,
      true,
    ]);
    expect(entries().map((entry) => within(entry).getByRole("button").textContent)).toEqual([
      "Subject 0",
      "(No subject)",
      "(No subject)",
    ]);
    expect(entries().map((entry) => entry.querySelector("p")!.textContent)).toEqual([
      "Excerpt 0",
      "Open source to inspect the message body.",
      "Excerpt 2",
    ]);
    fireEvent.click(within(entries()[1]).getByRole("button"));
    expect(onView).toHaveBeenCalledWith("h001");
  });

  test("a single hit is counted with the same wording", async () => {
    show(fakeService({ search: vi.fn(async () => [hit(0)]) }));
    await search();
    expect(statusLine()).toBe("1 messages found. All selected for summary.");
  });

  test("shows the sent time in the user's locale, or the stored text when it is not a date", () => {
    const sent = "2025-03-04T05:06:07.000Z";
    expect(formatSentAt(sent)).toBe(new Date(sent).toLocaleString());
    expect(formatSentAt(null)).toBe("Date unknown");
    expect(formatSentAt("sometime in spring")).toBe("sometime in spring");
  });

  test("exclusions that cannot be stored still apply and the status line says so", async () => {
    show(fakeService({ search: vi.fn(async () => [hit(0), hit(1)]) }));
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    await search();
    expect(statusLine()).toBe(
      "2 messages found. All selected for summary. Exclusions applied, but could not be saved on this computer.",
    );
    expect(errorLine()).toBeNull();
  });

  test("a failed search shows its message, keeps the results and stores nothing", async () => {
    const results = vi.fn(async () => [hit(0)]);
    show(fakeService({ search: results }));
    await search("deed");
    results.mockRejectedValueOnce("Database is locked");
    type(EXCLUSIONS, "spam.example");
    localStorage.clear();
    fireEvent.click(button("Search history"));
    await waitFor(() => expect(errorLine()).toBe("Database is locked"));
    expect(statusLine()).toBe("");
    expect(localStorage.length).toBe(0);

    // The results were dropped by the typing, not by the failure: without typing they stay.
    results.mockResolvedValueOnce([hit(0), hit(1)]);
    fireEvent.click(button("Search history"));
    await waitFor(() => expect(entries()).toHaveLength(2));
    results.mockRejectedValueOnce(new Error("Search failed"));
    fireEvent.click(button("Search history"));
    await waitFor(() => expect(errorLine()).toBe("Search failed"));
    expect(entries()).toHaveLength(2);
  });

  test.each([
    ["typing a phrase", () => type(SEARCH_FIELD, "other")],
    ["typing exclusions", () => type(EXCLUSIONS, "spam.example")],
    ["switching linked replies", () => fireEvent.click(field(LINKED))],
    ["clearing the exclusions", () => fireEvent.click(button("Clear exclusions"))],
  ])("%s drops the results and the selection and asks to search again", async (_, change) => {
    localStorage.setItem(exclusionStorageKey("t1", "deed"), "old.example");
    const service = fakeService({
      search: vi.fn(async () => hits(150)),
      latest: vi.fn(async () => saved()),
    });
    show(service);
    await search("deed");
    expect(field(EXCLUSIONS).value).toBe("old.example");
    fireEvent.click(button("Next 100"));
    change();
    expect(entries()).toHaveLength(0);
    expect(statusLine()).toBe(SEARCH_AGAIN);
    expect(screen.queryByRole("heading", { name: /Summarize and draft/ })).toBeNull();
    // The briefing and its draft stay.
    expect(field(DRAFT).value).toBe("Saved draft text");

    service.search.mockResolvedValueOnce(hits(150));
    fireEvent.click(button("Search history"));
    await waitFor(() => expect(entries()).toHaveLength(100));
    expect(screen.getByText("Page 1 of 2")).toBeTruthy();
  });

  test("typing a phrase shows the exclusions stored for it, or none", async () => {
    localStorage.setItem(exclusionStorageKey("t1", "deed"), "lawyer.example");
    localStorage.setItem(exclusionStorageKey("t2", "will"), "other-thread.example");
    show(fakeService());
    type(SEARCH_FIELD, "  DEED ");
    expect(field(EXCLUSIONS).value).toBe("lawyer.example");
    type(SEARCH_FIELD, "will");
    expect(field(EXCLUSIONS).value).toBe("");
    expect(button("Clear exclusions").disabled).toBe(true);
  });

  test("clearing the exclusions and searching stores the empty text for the phrase", async () => {
    localStorage.setItem(exclusionStorageKey("t1", "deed"), "lawyer.example");
    const service = fakeService({ search: vi.fn(async () => [hit(0)]) });
    show(service);
    type(SEARCH_FIELD, "deed");
    fireEvent.click(button("Clear exclusions"));
    expect(localStorage.getItem(exclusionStorageKey("t1", "deed"))).toBe("lawyer.example");
    fireEvent.click(button("Search history"));
    await waitFor(() => expect(entries()).toHaveLength(1));
    expect(service.search).toHaveBeenCalledWith("t1", "deed", true, "");
    expect(localStorage.getItem(exclusionStorageKey("t1", "deed"))).toBe("");
  });

  test("pages through 250 results 100 at a time; Select all reaches every page", async () => {
    show(fakeService({ search: vi.fn(async () => hits(250)) }));
    await search();
    const ids = () => entries().map((entry) => within(entry).getByRole("button").textContent);

    expect(screen.getByText("Page 1 of 3")).toBeTruthy();
    expect(entries()).toHaveLength(100);
    expect(ids()[0]).toBe("Subject 0");
    expect(button("Previous 100").disabled).toBe(true);
    fireEvent.click(button("Next 100"));
    expect(screen.getByText("Page 2 of 3")).toBeTruthy();
    expect(ids()[0]).toBe("Subject 100");
    fireEvent.click(button("Next 100"));
    expect(screen.getByText("Page 3 of 3")).toBeTruthy();
    expect(entries()).toHaveLength(50);
    expect(ids()[49]).toBe("Subject 249");
    expect(button("Next 100").disabled).toBe(true);
    expect(button("Previous 100").disabled).toBe(false);

    fireEvent.click(button("Clear selection"));
    expect(heading("Summarize and draft (0 selected)")).toBeTruthy();
    fireEvent.click(entries()[0].querySelector("input")!);
    expect(heading("Summarize and draft (1 selected)")).toBeTruthy();
    fireEvent.click(button("Select all"));
    expect(heading("Summarize and draft (250 selected)")).toBeTruthy();
    fireEvent.click(button("Previous 100"));
    fireEvent.click(entries()[5].querySelector("input")!);
    expect(heading("Summarize and draft (249 selected)")).toBeTruthy();
    expect(entries()[5].querySelector("input")!.checked).toBe(false);
  });

  test.each([
    ["nothing is selected", () => fireEvent.click(button("Clear selection"))],
    ["the model name is blank", () => type(MODEL, " \t ")],
    ["the own address is blank", () => type(OWN, "   ")],
    ["the recipient is blank", () => type(RECIPIENT, "\u00A0")],
  ])("the create button stays disabled while %s", async (_, spoil) => {
    show(fakeService({ search: vi.fn(async () => [hit(0)]) }));
    await search();
    fillBriefingFields();
    expect(button(CREATE).disabled).toBe(false);
    spoil();
    expect(button(CREATE).disabled).toBe(true);
  });

  test("a briefing is asked for the selection in its order with the composed request", async () => {
    const service = fakeService({ search: vi.fn(async () => [hit(0), hit(1), hit(2)]) });
    const { onView } = show(service);
    await search();
    expect(field(MODEL).value).toBe("qwen2.5:7b");
    expect(field(REQUEST).value).toBe(DEFAULT_REQUEST);
    fireEvent.click(button("Clear selection"));
    fireEvent.click(entries()[2].querySelector("input")!);
    fireEvent.click(entries()[0].querySelector("input")!);
    type(MODEL, " llama3 ");
    type(OWN, "me@example.com");
    type(RECIPIENT, "Anna ");
    type(REQUEST, "Ask for the deed.");
    fireEvent.click(button(CREATE));

    await waitFor(() => expect(statusLine()).toBe(BRIEFING_SAVED));
    expect(service.briefing).toHaveBeenCalledWith(
      "t1",
      ["h002", "h000"],
      " llama3 ",
      "Write FROM me@example.com TO Anna . Ask for the deed.",
    );
    expect(heading("Summary — review against sources")).toBeTruthy();
    expect(heading("Outstanding in this selection")).toBeTruthy();
    // Model output is text: its markup is shown, never made into elements.
    const summary = screen.getByText(/Anna asked for the/).closest("p")!;
    expect(summary.querySelector("small")!.textContent).toBe(
      "2025-01-02T10:00:00.000Z · Date unknown",
    );
    expect(summary.textContent).toContain("Anna asked for the <b>deed</b>.");
    expect(summary.querySelector("b")).toBeNull();
    expect(field(DRAFT).value).toBe(BRIEFING.draft);
    expect(document.querySelector(".research script")).toBeNull();

    const sources = within(summary).getAllByRole("button", { name: "Source" });
    expect(sources).toHaveLength(2);
    fireEvent.click(sources[1]);
    expect(onView).toHaveBeenLastCalledWith("h001");
    const open = screen.getByText(/The deed is still missing/).closest("p")!;
    fireEvent.click(within(open).getByRole("button", { name: "Source" }));
    expect(onView).toHaveBeenLastCalledWith("h001");
  });

  test("a failed briefing shows its message and keeps the briefing in view", async () => {
    const unavailable =
      "Local AI unavailable. Start Ollama with the selected model, then retry. Source search and excerpts work without AI.";
    const service = fakeService({
      search: vi.fn(async () => [hit(0)]),
      latest: vi.fn(async () => saved()),
      briefing: vi.fn(async () => Promise.reject(unavailable)),
    });
    show(service);
    await search();
    fillBriefingFields();
    fireEvent.click(button(CREATE));
    await waitFor(() => expect(errorLine()).toBe(unavailable));
    expect(field(DRAFT).value).toBe("Saved draft text");
    expect(statusLine()).toBe("");
  });

  test("while an operation runs only its own controls are locked", async () => {
    const pending = deferred<SearchHit[]>();
    const service = fakeService({
      search: vi.fn(async () => hits(120)),
      latest: vi.fn(async () => saved()),
    });
    show(service);
    await search();
    type(EXCLUSIONS, "spam.example");
    service.search.mockReturnValueOnce(pending.promise);
    fireEvent.click(button("Search history"));

    expect(statusLine()).toBe(WORKING);
    const locked = [
      field(SEARCH_FIELD),
      field(EXCLUSIONS),
      field(LINKED),
      button("Clear exclusions"),
      button("Search history"),
      button("Save edits"),
    ];
    expect(locked.map((control) => control.disabled)).toEqual(locked.map(() => true));
    expect(button("Copy draft").disabled).toBe(false);
    expect(field(DRAFT).disabled).toBe(false);

    pending.resolve(hits(120));
    await waitFor(() => expect(statusLine()).toBe("120 messages found. All selected for summary."));
    fillBriefingFields();
    const briefing = deferred<BriefingResult>();
    service.briefing.mockReturnValueOnce(briefing.promise);
    fireEvent.click(button(CREATE));
    const usable = [
      button("Select all"),
      button("Clear selection"),
      button("Next 100"),
      field(MODEL),
      field(OWN),
      field(RECIPIENT),
      field(REQUEST),
      field(DRAFT),
      button("Copy draft"),
      ...entries().map((entry) => entry.querySelector("input")!),
    ];
    expect(usable.map((control) => control.disabled)).toEqual(usable.map(() => false));
    expect(button(CREATE).disabled).toBe(true);
    expect(button("Save edits").disabled).toBe(true);
    // A second press before the lock is drawn would start nothing either.
    fireEvent.submit(field(SEARCH_FIELD).form!);
    expect(service.search).toHaveBeenCalledTimes(2);
    briefing.resolve({ id: "new", briefing: BRIEFING });
    await waitFor(() => expect(statusLine()).toBe(BRIEFING_SAVED));
  });

  test("copying the draft mid-briefing keeps Search and Create locked until the briefing ends", async () => {
    const writeText = vi.fn(async (_text: string) => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const briefing = deferred<BriefingResult>();
    const service = fakeService({
      search: vi.fn(async () => [hit(0)]),
      latest: vi.fn(async () => saved()),
      briefing: vi.fn(() => briefing.promise),
    });
    show(service);
    await search();
    fillBriefingFields();
    fireEvent.click(button(CREATE));
    expect(statusLine()).toBe(WORKING);

    fireEvent.click(button("Copy draft"));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("Saved draft text"));
    // Let the copy run to its end.
    await new Promise((settle) => setTimeout(settle, 20));
    expect(button("Search history").disabled).toBe(true);
    expect(button(CREATE).disabled).toBe(true);
    expect(button("Save edits").disabled).toBe(true);
    expect(statusLine()).toBe(WORKING);

    briefing.resolve({ id: "new", briefing: { ...BRIEFING, draft: "New draft" } });
    await waitFor(() => expect(statusLine()).toBe(BRIEFING_SAVED));
    expect(button("Search history").disabled).toBe(false);
    expect(button(CREATE).disabled).toBe(false);
    expect(field(DRAFT).value).toBe("New draft");
  });

  test("copying writes the draft as it stands to the clipboard; a refusal is shown", async () => {
    const writeText = vi.fn(async (_text: string) => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    show(fakeService({ latest: vi.fn(async () => saved()) }));
    await waitFor(() => expect(field(DRAFT).value).toBe("Saved draft text"));
    type(DRAFT, "Edited text");
    fireEvent.click(button("Copy draft"));
    await waitFor(() => expect(statusLine()).toBe(DRAFT_COPIED));
    expect(writeText).toHaveBeenCalledWith("Edited text");

    writeText.mockRejectedValueOnce(new Error("Clipboard access was denied."));
    fireEvent.click(button("Copy draft"));
    await waitFor(() => expect(errorLine()).toBe("Clipboard access was denied."));
  });

  test("the saved draft and its briefing are shown before any search, and edits are saved", async () => {
    const service = fakeService({ latest: vi.fn(async () => saved()) });
    show(service);
    await waitFor(() => expect(field(DRAFT).value).toBe("Saved draft text"));
    expect(screen.getByText(/Anna asked for the/)).toBeTruthy();
    expect(entries()).toHaveLength(0);
    type(DRAFT, "Edited draft");
    fireEvent.click(button("Save edits"));
    await waitFor(() => expect(statusLine()).toBe(DRAFT_SAVED));
    expect(service.saveDraft).toHaveBeenCalledWith("t1", "d1", "Edited draft");
  });

  test.each<[string, () => Promise<SavedDraft | null>]>([
    ["the query fails", async () => Promise.reject("no such table: draft_responses")],
    ["the stored JSON is not JSON", async () => ({ ...saved(), contentJson: "{" })],
    ["the stored content is null", async () => ({ ...saved(), contentJson: "null" })],
    [
      "the stored briefing has no findings",
      async () => ({ ...saved(), contentJson: '{"briefing":{"draft":"x"}}' }),
    ],
    [
      "a stored finding has no sources",
      async () => ({
        ...saved(),
        contentJson: '{"briefing":{"summary":[{"text":"t"}],"outstanding":[],"draft":"x"}}',
      }),
    ],
  ])("when %s the load failure is shown and no briefing is drawn", async (_, latest) => {
    show(fakeService({ latest: vi.fn(latest) }));
    await waitFor(() => expect(errorLine()).toBe(DRAFT_LOAD_FAILED));
    expect(screen.queryByRole("heading")).toBeNull();
    expect(screen.queryByLabelText(DRAFT)).toBeNull();
  });

  test("a saved draft arriving after the panel closed changes nothing", async () => {
    const latest = deferred<SavedDraft | null>();
    const { unmount } = show(fakeService({ latest: vi.fn(() => latest.promise) }));
    unmount();
    latest.resolve(saved());
    await latest.promise;
    expect(document.body.textContent).toBe("");
  });

  test("the model name and own address are remembered as typed; recipient and request are not", async () => {
    show(fakeService({ search: vi.fn(async () => [hit(0)]) }));
    await search();
    type(MODEL, "mistral ");
    type(OWN, "me@example.com");
    type(RECIPIENT, "Anna");
    type(REQUEST, "Ask politely.");
    expect(localStorage.getItem("local-model")).toBe("mistral ");
    expect(localStorage.getItem("my-email")).toBe("me@example.com");
    expect(localStorage.length).toBe(3); // the exclusions of the search, and the two settings
    cleanup();

    show(fakeService({ search: vi.fn(async () => [hit(0)]) }));
    await search();
    expect(field(MODEL).value).toBe("mistral ");
    expect(field(OWN).value).toBe("me@example.com");
    expect(field(RECIPIENT).value).toBe("");
    expect(field(REQUEST).value).toBe(DEFAULT_REQUEST);
  });

  test("a setting that cannot be stored keeps its typed value", async () => {
    show(fakeService({ search: vi.fn(async () => [hit(0)]) }));
    await search();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    type(MODEL, "phi3");
    expect(field(MODEL).value).toBe("phi3");
    expect(errorLine()).toBeNull();
  });
});

describe("ResearchPanel over the research service and the real database", () => {
  const native = useNativeDatabase();

  async function thread() {
    const emails = new EmailRepository(native());
    await addEstate(native(), "t1");
    await storeEmail(emails, "t1", "early", {
      sentAt: "2025-01-01T09:00:00.000Z",
      subject: "Deed request",
      bodyText: "Please send the deed.",
    });
    await storeEmail(emails, "t1", "late", {
      sentAt: undefined,
      subject: "Re: Deed request",
      bodyText: "The deed is attached.",
    });
    const generate = vi.fn(async (_model: string, _prompt: string) =>
      JSON.stringify({
        summary: [{ text: "Deed asked and sent.", sourceIds: ["early", "late"] }],
        outstanding: [{ text: "Confirm receipt.", sourceIds: ["late"] }],
        draft: "Dear Anna, thank you.",
      }),
    );
    return { service: new ResearchService(native(), emails, generate), generate };
  }

  test("an invalid exclusion typed after a search shows its message and stores nothing", async () => {
    const { service } = await thread();
    show(service);
    await search("deed");
    expect(entries()).toHaveLength(2);
    type(EXCLUSIONS, "spam.example\nbad-");
    fireEvent.click(button("Search history"));
    await waitFor(() => expect(errorLine()).toBe(invalidExclusionText("bad-")));
    expect(entries()).toHaveLength(0);
    expect(localStorage.getItem(exclusionStorageKey("t1", "deed"))).toBe("");
  });

  test("a briefing shows its dated findings, and the edited draft is there in the next panel", async () => {
    const { service, generate } = await thread();
    show(service);
    await search("deed");
    fillBriefingFields();
    fireEvent.click(button(CREATE));
    await waitFor(() => expect(statusLine()).toBe(BRIEFING_SAVED));
    expect(generate).toHaveBeenCalledTimes(1);
    const summary = screen.getByText(/Deed asked and sent/).closest("p")!;
    expect(summary.querySelector("small")!.textContent).toBe(
      "2025-01-01T09:00:00.000Z · Date unknown",
    );
    type(DRAFT, "Dear Anna, thank you for the deed.");
    fireEvent.click(button("Save edits"));
    await waitFor(() => expect(statusLine()).toBe(DRAFT_SAVED));
    cleanup();

    show(service);
    await waitFor(() => expect(screen.queryByLabelText(DRAFT)).not.toBeNull());
    expect(field(DRAFT).value).toBe("Dear Anna, thank you for the deed.");
    expect(screen.getByText(/Deed asked and sent/)).toBeTruthy();
  });
});
