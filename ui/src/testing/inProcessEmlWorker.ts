// A stand-in for the parser worker that runs the real message handler in the test's own
// process, copying the request and the reply as a worker's message channel would.

import { answerEmlRequest, type EmlWorkerRequest } from "../import/emlParser";
import type { EmlWorkerHandle } from "../import/emlWorkerImporter";

export function inProcessEmlWorker(): EmlWorkerHandle {
  const worker: EmlWorkerHandle = {
    onmessage: null,
    onerror: null,
    onmessageerror: null,
    postMessage(request: EmlWorkerRequest) {
      const copy = structuredClone(request);
      void answerEmlRequest(copy).then((reply) => {
        worker.onmessage?.(new MessageEvent("message", { data: structuredClone(reply) }));
      });
    },
    terminate() {},
  };
  return worker;
}

/** Starts in-process workers and keeps the ones not yet ended, to show that none is left. */
export function trackedInProcessEmlWorkers() {
  const running = new Set<EmlWorkerHandle>();
  let started = 0;
  return {
    start(): EmlWorkerHandle {
      const worker = inProcessEmlWorker();
      worker.terminate = () => running.delete(worker);
      running.add(worker);
      started += 1;
      return worker;
    },
    get running(): number {
      return running.size;
    },
    get started(): number {
      return started;
    },
  };
}
