// The places of the PST import panel and the research panel in the thread workspace, with
// the inputs the shell hands them. They render nothing until those panels exist; the shell
// then imports the panels in place of these and keeps its own shape.

export interface ArchiveImportPanelProps {
  caseId: string;
  /** Called after every import attempt; the shell reopens the thread. */
  onDone: () => Promise<void>;
  /** Called with true when an import starts and with false when it has ended. */
  onBusy: (busy: boolean) => void;
}

export function ArchiveImportPanel(_props: ArchiveImportPanelProps) {
  return null;
}

/** What the shell knows of the research service: that the services object may carry one. */
export type ResearchPanelService = object;

export interface ResearchPanelProps {
  caseId: string;
  service: ResearchPanelService;
  /** Shows the e-mail in the source view and scrolls it into sight. */
  onView: (emailId: string) => Promise<void>;
}

export function ResearchPanel(_props: ResearchPanelProps) {
  return null;
}
