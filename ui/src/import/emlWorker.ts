// The parser worker: one is started per .eml text, answers its one request and is ended.
// Parsing here keeps large messages from blocking the page.

import { answerEmlRequest, EML_PARSE_FAILED, type EmlWorkerRequest } from "./emlParser";

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = async (event: MessageEvent<EmlWorkerRequest>) => {
  const reply = await answerEmlRequest(event.data);
  try {
    scope.postMessage(reply);
  } catch {
    // A reply that cannot be copied still has to answer, or the import would wait forever.
    scope.postMessage({ id: reply.id, error: EML_PARSE_FAILED });
  }
};
