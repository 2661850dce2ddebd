// The places of the PST import panel and the research panel in the thread workspace, with
// the inputs the shell hands them. They render nothing until those panels exist; the shell
// then imports the panels in place of these and keeps its own shape.

export { ArchiveImportPanel, type ArchiveImportPanelProps } from "./ArchiveImportPanel";

export { ResearchPanel, type ResearchPanelProps, type ResearchPanelService } from "./ResearchPanel";
