// The parser worker: one is started per .eml text, answers its one request and is ended.
// Parsing here keeps large messages from blocking the page.

import { answerEmlRequest, EML_PARSE_FAILED, type EmlWorkerRequest } from "./emlParser";
import { warmUpRequest } from "./parserWarmUp";

const scope = self as unknown as DedicatedWorkerGlobalScope;

// Started at once, while the worker waits for its file; its answer is never sent.
const warmedUp = answerEmlRequest(warmUpRequest());

scope.onmessage = async (event: MessageEvent<EmlWorkerRequest>) => {
  await warmedUp;
  const reply = await answerEmlRequest(event.data);
  try {
    scope.postMessage(reply);
  } catch {
    // A reply that cannot be copied still has to answer, or the import would wait forever.
    scope.postMessage({ id: reply.id, error: EML_PARSE_FAILED });
  }
};
