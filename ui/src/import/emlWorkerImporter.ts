// Parses each .eml text in a module worker of its own, started for that one file and ended
// as soon as it has answered or failed, so that no state of one parse reaches the next.

import { newId } from "../lib/ids";
import { EML_PARSE_FAILED, type EmlWorkerReply, type EmlWorkerRequest } from "./emlParser";
import type { EmlImporter, ImportFile } from "./importTypes";
import type { ParsedEmail } from "./parsedEmail";

export const EML_WORKER_FAILED = "Email parser failed. Retry this file.";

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

export class EmlWorkerImporter implements EmlImporter {
  constructor(private readonly startWorker: () => EmlWorkerHandle = startEmlWorker) {}

  canImport(file: { name: string }): boolean {
    return file.name.toLowerCase().endsWith(".eml");
  }

  parse(file: ImportFile): Promise<ParsedEmail> {
    return new Promise((resolve, reject) => {
      let worker: EmlWorkerHandle;
      try {
        worker = this.startWorker();
      } catch {
        reject(new Error(EML_WORKER_FAILED));
        return;
      }
      let settled = false;
      const finish = (outcome: () => void): void => {
        if (settled) return;
        settled = true;
        worker.onmessage = worker.onerror = worker.onmessageerror = null;
        worker.terminate();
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
    });
  }
}
