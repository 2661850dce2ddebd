// The open thread's PST import: the user chooses an Outlook archive in the native dialog or
// drops one onto the window, watches the running summary, may stop it, and reads the final
// summary with its error texts. The host is told when the import is busy and when it ended.

import { useEffect, useRef, useState } from "react";
import {
  ARCHIVE_ERROR_LIMIT,
  cancelArchive,
  importArchive,
  listenArchiveProgress,
  type ArchiveImportSummary,
} from "../import/archiveImport";
import { insideDesktopShell, listenFileDrags } from "../ipc/bridge";
import { errorText } from "../lib/errorText";

export const DROP_REFUSED_TEXT =
  "Drop one Outlook .pst archive here. For .mbox or .eml files, use Additional imports below.";
export const DRAG_UNAVAILABLE_TEXT =
  "Drag and drop is unavailable. Use Choose Outlook archive instead.";

export interface ArchiveImportPanelProps {
  caseId: string;
  /** Called after every import attempt; the shell reopens the thread. */
  onDone: () => Promise<void>;
  /** Called with true when an import starts and with false when it has ended. */
  onBusy: (busy: boolean) => void;
}

// Letter case of the extension is ignored for ASCII letters only, as the native side does.
const PST_PATH = /\.pst$/i;

export function ArchiveImportPanel({ caseId, onDone, onBusy }: ArchiveImportPanelProps) {
  const [busy, setBusy] = useState(false);
  const [summary, setSummary] = useState<ArchiveImportSummary | null>(null);
  const [error, setError] = useState("");
  const [dragging, setDragging] = useState(false);
  // Set before the first wait, so a click and a drop in the same moment start one import.
  const running = useRef(false);

  async function start(path: string | null): Promise<void> {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    onBusy(true);
    setError("");
    setSummary(null);
    let unsubscribe: (() => void) | undefined;
    let refreshTried = false;
    try {
      unsubscribe = await listenArchiveProgress(setSummary);
      setSummary(await importArchive(caseId, path));
      refreshTried = true;
      await onDone();
    } catch (failure) {
      setError(errorText(failure));
      // The thread is refreshed after a failed attempt too, since messages committed before
      // the failure stay stored; a refresh that itself failed is not tried a second time.
      if (!refreshTried) {
        try {
          await onDone();
        } catch (refreshFailure) {
          setError(errorText(refreshFailure));
        }
      }
    } finally {
      unsubscribe?.();
      running.current = false;
      setBusy(false);
      onBusy(false);
    }
  }

  async function stop(): Promise<void> {
    try {
      await cancelArchive();
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  // The drag subscription is made once, so its handlers reach the current render's `start`.
  const startRef = useRef(start);
  startRef.current = start;

  useEffect(() => {
    if (!insideDesktopShell()) return;
    let gone = false;
    let unsubscribe: (() => void) | undefined;
    listenFileDrags({
      enter: () => setDragging(true),
      leave: () => setDragging(false),
      drop: (paths) => {
        setDragging(false);
        if (running.current) return;
        if (paths.length !== 1 || !PST_PATH.test(paths[0])) {
          setError(DROP_REFUSED_TEXT);
          return;
        }
        void startRef.current(paths[0]);
      },
    }).then(
      (stopDrags) => {
        if (gone) stopDrags();
        else unsubscribe = stopDrags;
      },
      () => {
        if (!gone) setError(DRAG_UNAVAILABLE_TEXT);
      },
    );
    return () => {
      gone = true;
      unsubscribe?.();
    };
  }, []);

  const showDragging = dragging && !busy;
  return (
    <section
      aria-label="Outlook archive drop zone"
      aria-busy={busy}
      className={showDragging ? "drop-zone archive-drop dragging" : "drop-zone archive-drop"}
    >
      <h3>{showDragging ? "Drop your archive to import" : "Drop your Outlook archive here"}</h3>
      <p>
        Drag one .pst file from File Explorer, or choose it below. Include your folders and Sent
        Items. The archive is read locally.
      </p>
      <button type="button" disabled={busy} onClick={() => void start(null)}>
        {busy ? "Importing archive…" : "Choose Outlook archive (.pst)"}
      </button>
      {busy && (
        <button type="button" onClick={() => void stop()}>
          Stop import
        </button>
      )}
      {summary && (
        <>
          <p role="status">
            {summaryText(summary)}
            <small>{summary.folder}</small>
          </p>
          {summary.errors.slice(0, ARCHIVE_ERROR_LIMIT).map((text, index) => (
            <p key={index} className="error">
              {text}
            </p>
          ))}
        </>
      )}
      {error !== "" && (
        <p role="alert" className="error">
          {error}
        </p>
      )}
    </section>
  );
}

function summaryText(summary: ArchiveImportSummary): string {
  const counts =
    `${summary.imported} imported · ${summary.duplicates} duplicates · ` +
    `${summary.failed} failed · ${summary.skipped} non-email items skipped`;
  return summary.cancelled ? `${counts} · Stopped; imported messages kept.` : counts;
}
