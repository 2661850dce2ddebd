// Validation of one model answer. The answer is untrusted data: only the members named
// here are kept, and every finding must cite e-mails that the user chose.

import type { Briefing, Finding } from "./researchTypes";

export const INVALID_OUTPUT_TEXT = "Invalid AI output. Nothing was saved.";
export const DRAFT_MISSING_TEXT = "AI draft is missing.";
export const EVIDENCE_MISSING_TEXT = "AI output is missing evidence.";
export const INVALID_FINDING_TEXT = "Invalid finding.";
export const UNKNOWN_SOURCE_TEXT = "AI cited an unknown source. Nothing was saved.";

// Own members only, so that a name such as "constructor" never reads the prototype's.
function member(value: object, key: string): unknown {
  return Object.hasOwn(value, key) ? (value as Record<string, unknown>)[key] : undefined;
}

function findings(value: object, key: string, permitted: ReadonlySet<string>): Finding[] {
  const list = member(value, key);
  if (!Array.isArray(list)) throw new Error(EVIDENCE_MISSING_TEXT);
  return list.map((element: unknown) => {
    // A list is an object to typeof, but never a finding.
    if (element === null || typeof element !== "object" || Array.isArray(element)) {
      throw new Error(INVALID_FINDING_TEXT);
    }
    const text = member(element, "text");
    const sourceIds = member(element, "sourceIds");
    if (
      typeof text !== "string" ||
      !Array.isArray(sourceIds) ||
      sourceIds.length === 0 ||
      !sourceIds.every((id: unknown) => typeof id === "string" && permitted.has(id))
    ) {
      throw new Error(UNKNOWN_SOURCE_TEXT);
    }
    return { text, sourceIds: [...(sourceIds as string[])] };
  });
}

/**
 * The answer's summary, outstanding findings and draft, each finding reduced to its text
 * and cited ids. Throws the JSON reader's error for a text that is not JSON, and one fixed
 * message for the first check that fails, in the order: object, draft, summary, outstanding.
 */
export function parseBriefingOutput(answer: string, permitted: ReadonlySet<string>): Briefing {
  const value: unknown = JSON.parse(answer);
  // A list is let through here on purpose: it has no draft, so it is refused as one without.
  if (value === null || typeof value !== "object") throw new Error(INVALID_OUTPUT_TEXT);
  const draft = member(value, "draft");
  if (typeof draft !== "string") throw new Error(DRAFT_MISSING_TEXT);
  const summary = findings(value, "summary", permitted);
  const outstanding = findings(value, "outstanding", permitted);
  return { summary, outstanding, draft };
}
