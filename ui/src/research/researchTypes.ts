// The records the research service answers: search hits, briefings and saved drafts.

/** One row of a search result; the keys are the search statement's aliases. */
export interface SearchHit {
  id: string;
  subject: string | null;
  senderEmail: string;
  senderName: string | null;
  sentAt: string | null;
  /** The first 500 characters of the plain-text body, or null when there is none. */
  excerpt: string | null;
  /** Present only when reply linking ran: true for a row added only as a linked reply. */
  related?: boolean;
}

/** One statement of a briefing and the e-mails it rests on. */
export interface Finding {
  text: string;
  sourceIds: string[];
  /** Only on the stored summary: the cited e-mails' sent times, or "Date unknown". */
  dates?: string[];
}

export interface Briefing {
  summary: Finding[];
  outstanding: Finding[];
  draft: string;
}

export interface BriefingResult {
  id: string;
  briefing: Briefing;
}

/** A thread's stored draft with the analysis it came from. */
export interface SavedDraft {
  id: string;
  content: string;
  /** The stored JSON text of the e-mail ids and the briefing. */
  contentJson: string;
}
