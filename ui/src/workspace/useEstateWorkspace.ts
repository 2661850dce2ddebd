// The web UI's application state: the thread list, the open thread with its e-mails, the
// source on show, the results of the .eml and mbox import, one error line and one busy
// flag, and the six operations the shell calls. Every operation runs through one runner
// and never fails: a failure ends up in the error line.

import { useCallback, useEffect, useMemo, useState } from "react";
import { readInSlices, type SliceableFile } from "../import/fileSlices";
import type { ImportItem, ImportResult, MboxMessage, StreamableFile } from "../import/importTypes";
import { splitMbox } from "../import/splitMbox";
import { errorText } from "../lib/errorText";
import type { EmailListRow, EmailRecord } from "../repositories/emailTypes";
import type { EstateRecord } from "../repositories/estateTypes";
import type { Services } from "../services/createServices";
import { ImportResultList } from "./importResultList";

export const STARTUP_FAILED =
  "Cannot open the local database. Start the Quillmarsh desktop application with bash scripts/start.sh; a preview in a plain web browser has no database.";
export const NO_THREAD_OPEN = "Open a thread before importing.";

// An archive's rows are shown as each one comes. Only the import benchmark builds a page that
// gathers more before it shows them, to weigh what drawing each row costs the import.
const ROWS_PER_PUBLISH = __ROWS_PER_PUBLISH__;

export interface WorkspaceState {
  estates: EstateRecord[];
  estate: EstateRecord | null;
  emails: EmailListRow[];
  source: EmailRecord | null;
  results: ImportResultList;
  error: string;
  busy: boolean;
}

/**
 * A chosen file: its name, its bytes for mbox splitting (by slices when it has them, as a
 * File does, or else as its stream) and its whole content for .eml.
 */
export interface ChosenFile extends StreamableFile, Partial<SliceableFile> {
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface WorkspaceOperations {
  open(estateId: string): Promise<void>;
  create(name: string): Promise<void>;
  rename(name: string): Promise<void>;
  remove(confirmed: boolean, estateId?: string): Promise<void>;
  importFiles(files: readonly ChosenFile[]): Promise<void>;
  view(emailId: string): Promise<void>;
}

export type Workspace = WorkspaceState & WorkspaceOperations;

export interface WorkspaceOptions {
  /** The mbox splitter; tests give their own. */
  splitMbox?: (file: StreamableFile) => AsyncIterable<MboxMessage>;
}

const INITIAL_STATE: WorkspaceState = {
  estates: [],
  estate: null,
  emails: [],
  source: null,
  results: ImportResultList.empty(),
  error: "",
  busy: false,
};

/** The values that belong to the open thread, as they are when it has just been entered. */
const FRESH_THREAD: Pick<WorkspaceState, "emails" | "source" | "results"> = {
  emails: [],
  source: null,
  results: ImportResultList.empty(),
};

function isMbox(file: { name: string }): boolean {
  return file.name.toLowerCase().endsWith(".mbox");
}

function hasSlices(file: ChosenFile): file is ChosenFile & SliceableFile {
  return file.size !== undefined && file.slice !== undefined;
}

// A File chosen in the page is read by bounded slices, since its own stream reads the whole
// archive ahead of the splitter; a chosen file without slices is streamed as it streams.
function archiveBytes(file: ChosenFile): StreamableFile {
  if (!hasSlices(file)) return file;
  return { name: file.name, stream: () => readInSlices(file) };
}

export function useEstateWorkspace(services: Services, options: WorkspaceOptions = {}): Workspace {
  const [state, setState] = useState<WorkspaceState>(INITIAL_STATE);
  const split = options.splitMbox ?? splitMbox;

  // One state object, so that the values one step sets together reach the shell in one
  // render and it never shows half of such a step.
  const publish = useCallback((change: Partial<WorkspaceState>) => {
    setState((previous) => ({ ...previous, ...change }));
  }, []);

  useEffect(() => {
    // An answer for a discarded workspace (or one given other services meanwhile) must not
    // reach the state that replaced it.
    let current = true;
    services.estates.list().then(
      (estates) => current && publish({ estates }),
      () => current && publish({ error: STARTUP_FAILED }),
    );
    return () => {
      current = false;
    };
  }, [services, publish]);

  const estate = state.estate;
  const operations = useMemo<WorkspaceOperations>(() => {
    async function run(operation: () => Promise<void>): Promise<void> {
      publish({ busy: true, error: "" });
      try {
        await operation();
        publish({ busy: false });
      } catch (failure) {
        publish({ busy: false, error: errorText(failure) });
      }
    }

    // Answers the results with the archive's rows added; each row is published as it comes.
    async function importArchive(
      estateId: string,
      file: ChosenFile,
      collected: ImportResultList,
    ): Promise<ImportResultList> {
      try {
        for await (const message of split(archiveBytes(file))) {
          const item: ImportItem = { name: message.name, read: async () => message };
          const rows = await services.imports.importBatch(estateId, [item]);
          collected = collected.append(rows);
          if (collected.length % ROWS_PER_PUBLISH === 0) publish({ results: collected });
        }
        if (ROWS_PER_PUBLISH > 1) publish({ results: collected });
      } catch (failure) {
        // A failing archive is one result row, never the error line: the archive ends here,
        // and the messages stored before stay stored, with their rows.
        collected = collected.append([
          { filename: file.name, status: "error", error: errorText(failure) },
        ]);
        publish({ results: collected });
      }
      return collected;
    }

    // The rows of the archives followed by the batch's results so far. Each report repeats
    // the rows reported before, so only the rows past those are added.
    function batchProgress(archives: ImportResultList): (progress: ImportResult[]) => void {
      let shown = archives;
      let reported: ImportResult[] = [];
      return (progress) => {
        const continues =
          progress.length >= reported.length &&
          (reported.length === 0 || progress[reported.length - 1] === reported.at(-1));
        shown = continues
          ? shown.append(progress.slice(reported.length))
          : archives.append(progress);
        reported = progress;
        publish({ results: shown });
      };
    }

    function fileItem(file: ChosenFile): ImportItem {
      return {
        name: file.name,
        read: async () => ({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) }),
      };
    }

    // Each operation acts on the thread that was open when the caller obtained it.
    return {
      open: (estateId) =>
        run(async () => {
          const opened = await services.estates.open(estateId);
          const emails = await services.emails.list(opened.id);
          publish({ ...FRESH_THREAD, estate: opened, emails });
        }),

      create: (name) =>
        run(async () => {
          const created = await services.estates.create(name);
          const estates = await services.estates.list();
          publish({ ...FRESH_THREAD, estates, estate: created });
        }),

      rename: (name) =>
        run(async () => {
          if (!estate) return;
          await services.estates.rename(estate.id, name);
          publish({ estate: await services.estates.open(estate.id) });
          publish({ estates: await services.estates.list() });
        }),

      remove: (confirmed, estateId = estate?.id) =>
        run(async () => {
          if (estateId === undefined) return;
          await services.estates.delete(estateId, confirmed);
          if (estateId === estate?.id) publish({ ...FRESH_THREAD, estate: null });
          publish({ estates: await services.estates.list() });
        }),

      // The parser workers started ahead of files that never came end with the run.
      importFiles: (files) =>
        run(async () => {
          if (!estate) throw new Error(NO_THREAD_OPEN);
          let collected = ImportResultList.empty();
          publish({ results: collected });
          const archives = files.filter(isMbox);
          const others = files.filter((file) => !isMbox(file));
          for (const archive of archives) {
            collected = await importArchive(estate.id, archive, collected);
          }
          // Made even when nothing but archives was chosen; an empty batch reports nothing.
          await services.imports.importBatch(
            estate.id,
            others.map(fileItem),
            batchProgress(collected),
          );
          publish({ emails: await services.emails.list(estate.id) });
        }).finally(() => services.imports.release()),

      view: (emailId) =>
        run(async () => {
          if (!estate) return;
          publish({ source: await services.emails.get(estate.id, emailId) });
        }),
    };
  }, [services, estate, split, publish]);

  return { ...state, ...operations };
}
