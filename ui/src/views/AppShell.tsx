// The web UI's one page: the header, the error line, the thread list with its create form,
// and the open thread's workspace. Its state lives in the workspace; the shell keeps only
// the typed thread name and whether a PST import is running, and locks its controls while
// either the workspace or the PST import is busy.

import { memo, useCallback, useEffect, useState, type ChangeEvent, type FormEvent } from "react";
import type { EmailListRow } from "../repositories/emailTypes";
import type { EstateRecord } from "../repositories/estateTypes";
import type { Services } from "../services/createServices";
import type { ImportResultList } from "../workspace/importResultList";
import { useEstateWorkspace, type Workspace } from "../workspace/useEstateWorkspace";
import { ArchiveImportPanel } from "./ArchiveImportPanel";
import { ImportResultRows } from "./ImportResultRows";
import { ResearchPanel, type ResearchPanelService } from "./ResearchPanel";
import { SourceEmailView } from "./SourceEmailView";

/** The services object; the research panel is shown only when it carries `research`. */
export type ShellServices = Services & { research?: ResearchPanelService };

export interface AppShellProps {
  services: ShellServices;
}

const SHOWN_EMAILS = 100;

// The panels and the e-mail buttons keep their inputs while an import adds its rows, so a
// new row does not draw them again.
const ThreadArchivePanel = memo(ArchiveImportPanel);
const ThreadResearchPanel = memo(ResearchPanel);

export function AppShell({ services }: AppShellProps) {
  const workspace = useEstateWorkspace(services);
  const [threadName, setThreadName] = useState("");
  const [archiveBusy, setArchiveBusy] = useState(false);
  const locked = workspace.busy || archiveBusy;

  function submitThread(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    void workspace.create(threadName);
  }

  function deleteThread(estate: EstateRecord) {
    const question = `Delete “${estate.name}” and all its imported emails, summaries and drafts? Original archive files stay on your computer. This cannot be undone.`;
    if (window.confirm(question)) void workspace.remove(true, estate.id);
  }

  return (
    <main>
      <header>
        <p className="eyebrow">LOCAL CORRESPONDENCE</p>
        <h1>Quillmarsh</h1>
        <p>
          Import your email history. Search, review the dated correspondence and prepare a
          reply. Nothing sends automatically.
        </p>
      </header>
      {workspace.error !== "" && (
        <p role="alert" className="error">
          {workspace.error}
        </p>
      )}
      <div className="layout">
        <aside>
          <h2>Threads</h2>
          <form onSubmit={submitThread}>
            <label htmlFor="thread-name">Name your thread</label>
            <input
              id="thread-name"
              type="text"
              required
              disabled={locked}
              value={threadName}
              onChange={(event) => setThreadName(event.target.value)}
            />
            <button type="submit" disabled={locked}>
              Create thread
            </button>
          </form>
          {workspace.estates.length === 0 && <p>No threads yet. Name your thread to begin.</p>}
          <ul className="estate-list">
            {workspace.estates.map((estate) => (
              <li key={estate.id}>
                <button
                  type="button"
                  aria-pressed={workspace.estate?.id === estate.id}
                  disabled={locked}
                  onClick={() => void workspace.open(estate.id)}
                >
                  {estate.name}
                </button>
                <button
                  type="button"
                  className="thread-delete danger"
                  aria-label={`Delete thread ${estate.name}`}
                  title={`Delete ${estate.name}`}
                  disabled={locked}
                  onClick={() => deleteThread(estate)}
                >
                  <span aria-hidden="true">×</span>
                </button>
              </li>
            ))}
          </ul>
        </aside>
        <section aria-label="Thread workspace">
          {workspace.estate ? (
            <ThreadWorkspace
              estate={workspace.estate}
              workspace={workspace}
              services={services}
              locked={locked}
              onArchiveBusy={setArchiveBusy}
            />
          ) : (
            <p>Create or open a thread, then import your email archive.</p>
          )}
        </section>
      </div>
    </main>
  );
}

interface ThreadWorkspaceProps {
  estate: EstateRecord;
  workspace: Workspace;
  services: ShellServices;
  locked: boolean;
  onArchiveBusy: (busy: boolean) => void;
}

function ThreadWorkspace(props: ThreadWorkspaceProps) {
  const { estate, workspace, services, locked, onArchiveBusy } = props;
  const research = services.research;
  const [scrollRequest, setScrollRequest] = useState(0);

  // The source view appears only when the render that follows `view` is on the page, so
  // the scroll waits for the commit of a render requested after `view` has completed.
  useEffect(() => {
    if (scrollRequest === 0) return;
    const source = document.querySelector('[aria-label="Source email"]');
    source?.scrollIntoView?.({ behavior: "smooth" });
  }, [scrollRequest]);

  // The workspace hands out the same operations until another thread is opened.
  const { open, view } = workspace;
  const reopen = useCallback(() => open(estate.id), [open, estate.id]);
  const viewFromResearch = useCallback(
    async (emailId: string) => {
      await view(emailId);
      setScrollRequest((count) => count + 1);
    },
    [view],
  );

  function renameThread() {
    const answer = window.prompt("Thread name", estate.name);
    if (answer !== null) void workspace.rename(answer);
  }

  function deleteThread() {
    const question = `Delete “${estate.name}” and all its local correspondence? This cannot be undone.`;
    if (window.confirm(question)) void workspace.remove(true);
  }

  function chooseFiles(event: ChangeEvent<HTMLInputElement>) {
    const chooser = event.currentTarget;
    void workspace.importFiles([...(chooser.files ?? [])]);
    // Emptied so that choosing the same files again starts another import.
    chooser.value = "";
  }

  return (
    <>
      <h2>{estate.name}</h2>
      {/* One panel instance per thread: another thread gets fresh panels, the same one keeps them. */}
      <ThreadArchivePanel
        key={`archive-${estate.id}`}
        caseId={estate.id}
        onBusy={onArchiveBusy}
        onDone={reopen}
      />
      {research && (
        <ThreadResearchPanel
          key={`research-${estate.id}`}
          caseId={estate.id}
          service={research}
          onView={viewFromResearch}
        />
      )}
      <div className="controls">
        <button type="button" disabled={locked} onClick={renameThread}>
          Rename thread
        </button>
        <button type="button" className="danger" disabled={locked} onClick={deleteThread}>
          Delete thread
        </button>
      </div>
      <div className="drop-zone">
        <label htmlFor="email-files">Additional imports: select .mbox archive or .eml files</label>
        <input
          id="email-files"
          type="file"
          accept=".eml,.mbox"
          multiple
          disabled={locked}
          onChange={chooseFiles}
        />
      </div>
      <p role="status" aria-live="polite">
        {statusText(workspace.busy, workspace.results)}
      </p>
      <ImportResultRows results={workspace.results} />
      <h2>Source emails ({workspace.emails.length})</h2>
      <p>
        Showing the newest 100 here. Use search above to find and summarize across the whole
        archive.
      </p>
      <ul className="email-list">
        {workspace.emails.slice(0, SHOWN_EMAILS).map((row) => (
          <EmailButton key={row.id} row={row} locked={locked} onView={workspace.view} />
        ))}
      </ul>
      {workspace.source && <SourceEmailView email={workspace.source} />}
    </>
  );
}

// The counts come with the list, kept as its rows arrived, so the line costs the same
// however many rows there are.
function statusText(busy: boolean, results: ImportResultList): string {
  const working = busy ? "Working… " : "";
  if (results.length === 0) return working;
  const { imported, duplicate, error } = results.counts;
  return `${working}${imported} imported · ${duplicate} duplicates · ${error} errors`;
}

interface EmailButtonProps {
  row: EmailListRow;
  locked: boolean;
  onView: (emailId: string) => Promise<void>;
}

const EmailButton = memo(function EmailButton({ row, locked, onView }: EmailButtonProps) {
  return (
    <li>
      <button type="button" disabled={locked} onClick={() => void onView(row.id)}>
        {row.subject ? row.subject : "(No subject)"}
        <small>
          {row.senderEmail} · {row.sentAt ? row.sentAt : "Unknown date"}
        </small>
      </button>
    </li>
  );
});
