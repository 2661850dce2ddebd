// Parses each .eml text in a module worker of its own, used for that one file and ended as
// soon as it has answered or failed, so that no state of one parse reaches the next. A few
// workers are started ahead of their files, so that a worker's start-up overlaps the work on
// the file before it instead of delaying every file; such a spare holds no file until its
// turn and is never used twice.

import { newId } from "../lib/ids";
import { EML_PARSE_FAILED, type EmlWorkerReply, type EmlWorkerRequest } from "./emlParser";
import type { EmlImporter, ImportFile } from "./importTypes";
import type { ParsedEmail } from "./parsedEmail";

export const EML_WORKER_FAILED = "Email parser failed. Retry this file.";

// A worker needs longer than one file's turn to start and parse its warm-up message, so
// one spare is often still cold when its file comes; with two each is ready in time. More
// spares imported no faster in the real window, and each holds several MiB of the page's
// memory.
/** How many started workers wait for the files to come. */
export const WORKERS_AHEAD = 2;

/** The part of a Worker that parsing uses; tests give a fake one. */
export interface EmlWorkerHandle {
  onmessage: ((event: MessageEvent<EmlWorkerReply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  onmessageerror: ((event: MessageEvent) => void) | null;
  postMessage(request: EmlWorkerRequest): void;
  terminate(): void;
}

// Written out in this form so that the bundler finds the worker script and builds it into
// the page's assets, where it is served from the app's own origin like every other script.
export function startEmlWorker(): EmlWorkerHandle {
  return new Worker(new URL("./emlWorker.ts", import.meta.url), {
    type: "module",
  }) as unknown as EmlWorkerHandle;
}

function end(worker: EmlWorkerHandle): void {
  worker.onmessage = worker.onerror = worker.onmessageerror = null;
  worker.terminate();
}

export class EmlWorkerImporter implements EmlImporter {
  // Oldest first; a spare that fails while it waits leaves the list at once.
  private readonly spares: EmlWorkerHandle[] = [];

  constructor(
    private readonly startWorker: () => EmlWorkerHandle = startEmlWorker,
    private readonly ahead: number = WORKERS_AHEAD,
  ) {}

  canImport(file: { name: string }): boolean {
    return file.name.toLowerCase().endsWith(".eml");
  }

  parse(file: ImportFile): Promise<ParsedEmail> {
    return new Promise((resolve, reject) => {
      // A spare that failed before its turn has already been dropped; the file then gets a
      // worker started for it now, as if none had been started ahead, and only a failure of
      // that one is the file's own.
      let worker: EmlWorkerHandle;
      try {
        worker = this.spares.shift() ?? this.startWorker();
      } catch {
        reject(new Error(EML_WORKER_FAILED));
        return;
      }
      let settled = false;
      const finish = (outcome: () => void): void => {
        if (settled) return;
        settled = true;
        end(worker);
        outcome();
      };
      worker.onmessage = (event) => {
        const reply = event.data;
        finish(() => {
          if (reply && "email" in reply && reply.email) resolve(reply.email);
          else reject(new Error((reply && "error" in reply && reply.error) || EML_PARSE_FAILED));
        });
      };
      worker.onerror = (event) => {
        // Keeps the failure from also surfacing as an uncaught error of the page.
        event.preventDefault?.();
        finish(() => reject(new Error(EML_WORKER_FAILED)));
      };
      worker.onmessageerror = () => finish(() => reject(new Error(EML_WORKER_FAILED)));
      try {
        worker.postMessage({ id: newId(), file });
      } catch {
        finish(() => reject(new Error(EML_WORKER_FAILED)));
      }
      // Started while this file is parsed, hashed and stored.
      this.startSpares();
    });
  }

  /** Ends the workers started ahead; the next parse starts afresh. */
  release(): void {
    for (const spare of this.spares.splice(0)) end(spare);
  }

  private startSpares(): void {
    while (this.spares.length < this.ahead) {
      let spare: EmlWorkerHandle;
      try {
        spare = this.startWorker();
      } catch {
        // The file that would have used it starts its own worker and reports the failure.
        return;
      }
      const drop = (): void => {
        const at = this.spares.indexOf(spare);
        if (at >= 0) this.spares.splice(at, 1);
        end(spare);
      };
      spare.onerror = (event) => {
        event.preventDefault?.();
        drop();
      };
      // A spare has been asked nothing, so anything it says means it is not fit to use.
      spare.onmessage = spare.onmessageerror = drop;
      this.spares.push(spare);
    }
  }
}
