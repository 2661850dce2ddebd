import { inProcessEmlWorker } from "../testing/inProcessEmlWorker";
import {
  EML_NO_SENDER,
  EML_PARSE_FAILED,
  type EmlWorkerReply,
  type EmlWorkerRequest,
} from "./emlParser";
import { EML_WORKER_FAILED, EmlWorkerImporter, type EmlWorkerHandle } from "./emlWorkerImporter";

const FILE = { name: "a.eml", bytes: new TextEncoder().encode("From: a@x.com\r\n\r\nhi") };
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** A worker whose behaviour the test scripts; it records what the importer did with it. */
class FakeWorker implements EmlWorkerHandle {
  onmessage: EmlWorkerHandle["onmessage"] = null;
  onerror: EmlWorkerHandle["onerror"] = null;
  onmessageerror: EmlWorkerHandle["onmessageerror"] = null;
  requests: EmlWorkerRequest[] = [];
  terminated = 0;

  constructor(private readonly behave: (worker: FakeWorker, request: EmlWorkerRequest) => void) {}

  postMessage(request: EmlWorkerRequest): void {
    this.requests.push(request);
    queueMicrotask(() => this.behave(this, request));
  }

  terminate(): void {
    this.terminated += 1;
  }

  reply(data: unknown): void {
    this.onmessage?.(new MessageEvent("message", { data }) as MessageEvent<EmlWorkerReply>);
  }

  fail(): void {
    this.onerror?.(new Event("error") as ErrorEvent);
  }
}

function importerWith(behave: (worker: FakeWorker, request: EmlWorkerRequest) => void) {
  const workers: FakeWorker[] = [];
  const importer = new EmlWorkerImporter(() => {
    const worker = new FakeWorker(behave);
    workers.push(worker);
    return worker;
  });
  return { importer, workers };
}

describe("EmlWorkerImporter.canImport", () => {
  test.each([
    ["a.eml", true],
    ["A.EML", true],
    ["x.Eml", true],
    ["archive.mbox / message 3.eml", true],
    ["a.eml.txt", false],
    ["notes.txt", false],
    ["eml", false],
    ["a.emlx", false],
  ])("%s: %s", (name, expected) => {
    expect(new EmlWorkerImporter().canImport({ name })).toBe(expected);
  });
});

describe("EmlWorkerImporter.parse", () => {
  test("sends the file with a fresh UUID to a worker of its own, ended after the reply", async () => {
    const email = { sender: { address: "a@x.com" } };
    const { importer, workers } = importerWith((worker, request) =>
      worker.reply({ id: request.id, email }),
    );
    await expect(importer.parse(FILE)).resolves.toEqual(email);
    await expect(importer.parse(FILE)).resolves.toEqual(email);

    expect(workers).toHaveLength(2);
    for (const worker of workers) {
      expect(worker.requests).toEqual([{ id: expect.stringMatching(UUID), file: FILE }]);
      expect(worker.terminated).toBe(1);
    }
    expect(workers[0].requests[0].id).not.toBe(workers[1].requests[0].id);
  });

  test.each<[string, unknown, string]>([
    ["the reply's error", { error: EML_NO_SENDER }, EML_NO_SENDER],
    ["the general text for a reply without error", {}, EML_PARSE_FAILED],
    ["the general text for an empty error", { error: "" }, EML_PARSE_FAILED],
    ["the general text for an empty reply", null, EML_PARSE_FAILED],
  ])("fails with %s", async (_, reply, text) => {
    const { importer, workers } = importerWith((worker, request) =>
      worker.reply(reply === null ? null : { id: request.id, ...(reply as object) }),
    );
    await expect(importer.parse(FILE)).rejects.toThrow(new Error(text));
    expect(workers[0].terminated).toBe(1);
  });

  test("fails with the worker text when the worker itself fails, and ends it", async () => {
    const { importer, workers } = importerWith((worker) => worker.fail());
    await expect(importer.parse(FILE)).rejects.toThrow(new Error(EML_WORKER_FAILED));
    expect(workers[0].terminated).toBe(1);
  });

  test("fails with the worker text when a reply cannot be read", async () => {
    const { importer } = importerWith((worker) =>
      worker.onmessageerror?.(new MessageEvent("messageerror")),
    );
    await expect(importer.parse(FILE)).rejects.toThrow(new Error(EML_WORKER_FAILED));
  });

  test("fails with the worker text when no worker can be started", async () => {
    const importer = new EmlWorkerImporter(() => {
      throw new DOMException("Refused by the content security policy", "SecurityError");
    });
    await expect(importer.parse(FILE)).rejects.toThrow(new Error(EML_WORKER_FAILED));
  });

  test("takes only the first reply", async () => {
    const email = { sender: { address: "a@x.com" } };
    const { importer, workers } = importerWith((worker, request) => {
      worker.reply({ id: request.id, email });
      worker.reply({ id: request.id, error: "late" });
      worker.fail();
    });
    await expect(importer.parse(FILE)).resolves.toEqual(email);
    expect(workers[0].terminated).toBe(1);
  });

  test("parses through the real message handler over a copying channel", async () => {
    const importer = new EmlWorkerImporter(inProcessEmlWorker);
    const email = await importer.parse(FILE);
    expect(email).toMatchObject({ sender: { address: "a@x.com" }, originalFilename: "a.eml" });
    await expect(importer.parse({ name: "b.eml", bytes: new Uint8Array() })).rejects.toThrow(
      new Error(EML_NO_SENDER),
    );
  });
});
