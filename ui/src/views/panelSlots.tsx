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

export { ResearchPanel, type ResearchPanelProps, type ResearchPanelService } from "./ResearchPanel";
