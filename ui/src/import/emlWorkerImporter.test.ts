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

  constructor(
    private readonly behave: (worker: FakeWorker, request: EmlWorkerRequest) => void,
    readonly number = 0,
    private readonly log: string[] = [],
  ) {
    log.push(`start ${number}`);
  }

  postMessage(request: EmlWorkerRequest): void {
    this.requests.push(request);
    this.log.push(`${request.file.name} to ${this.number}`);
    queueMicrotask(() => this.behave(this, request));
  }

  terminate(): void {
    this.terminated += 1;
    this.log.push(`end ${this.number}`);
  }

  reply(data: unknown): void {
    this.onmessage?.(new MessageEvent("message", { data }) as MessageEvent<EmlWorkerReply>);
  }

  fail(): void {
    this.onerror?.(new Event("error") as ErrorEvent);
  }
}

const EMAIL = { sender: { address: "a@x.com" } };
const answer = (worker: FakeWorker, request: EmlWorkerRequest) =>
  worker.reply({ id: request.id, email: EMAIL });

/** An importer over fake workers, numbered from 0 in the order they are started. */
function importerWith(
  behave: (worker: FakeWorker, request: EmlWorkerRequest) => void,
  ahead?: number,
) {
  const workers: FakeWorker[] = [];
  const log: string[] = [];
  const importer = new EmlWorkerImporter(() => {
    const worker = new FakeWorker(behave, workers.length, log);
    workers.push(worker);
    return worker;
  }, ahead);
  return { importer, workers, log };
}

const file = (name: string) => ({ name, bytes: FILE.bytes });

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
    const { importer, workers } = importerWith(answer);
    await expect(importer.parse(FILE)).resolves.toEqual(EMAIL);
    await expect(importer.parse(FILE)).resolves.toEqual(EMAIL);
    importer.release();

    expect(workers.length).toBeGreaterThanOrEqual(2);
    for (const worker of workers.slice(0, 2)) {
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

describe("EmlWorkerImporter with workers started ahead", () => {
  // Each worker is started before its file's turn, is handed exactly one file when that turn
  // comes, and is ended once it has answered; release ends the ones still waiting.
  test.each([
    [0, "start 0, a.eml to 0, end 0, start 1, b.eml to 1, end 1"],
    [1, "start 0, a.eml to 0, start 1, end 0, b.eml to 1, start 2, end 1, end 2"],
    [2, "start 0, a.eml to 0, start 1, start 2, end 0, b.eml to 1, start 3, end 1, end 2, end 3"],
  ])("%i ahead: each worker serves one file and every worker is ended", async (ahead, expected) => {
    const { importer, workers, log } = importerWith(answer, ahead);
    await expect(importer.parse(file("a.eml"))).resolves.toEqual(EMAIL);
    await expect(importer.parse(file("b.eml"))).resolves.toEqual(EMAIL);
    importer.release();
    importer.release();
    expect(log.join(", ")).toBe(expected);
    expect(workers.map((worker) => worker.terminated)).toEqual(workers.map(() => 1));
  });

  test("a spare that fails once it has its file gives that file the worker text", async () => {
    const { importer, workers, log } = importerWith(
      (worker, request) => (worker.number === 1 ? worker.fail() : answer(worker, request)),
      1,
    );
    await importer.parse(file("a.eml"));
    await expect(importer.parse(file("b.eml"))).rejects.toThrow(new Error(EML_WORKER_FAILED));
    await expect(importer.parse(file("c.eml"))).resolves.toEqual(EMAIL);
    importer.release();
    expect(log.filter((line) => line.includes(" to "))).toEqual([
      "a.eml to 0",
      "b.eml to 1",
      "c.eml to 2",
    ]);
    expect(workers.every((worker) => worker.terminated === 1)).toBe(true);
  });

  test.each<[string, (worker: FakeWorker) => void]>([
    ["fails", (worker) => worker.fail()],
    ["speaks unasked", (worker) => worker.reply({ id: "unasked", email: EMAIL })],
    ["sends what cannot be read", (worker) => worker.onmessageerror?.(new MessageEvent("x"))],
  ])("a spare that %s while it waits is ended; its file gets a new worker", async (_, upset) => {
    const { importer, workers, log } = importerWith(answer, 1);
    await importer.parse(file("a.eml"));
    upset(workers[1]);
    await expect(importer.parse(file("b.eml"))).resolves.toEqual(EMAIL);
    importer.release();
    expect(log.join(", ")).toBe(
      "start 0, a.eml to 0, start 1, end 0, end 1, start 2, b.eml to 2, start 3, end 2, end 3",
    );
  });

  test("a spare that cannot be started leaves its file to start its own worker", async () => {
    let starts = 0;
    const importer = new EmlWorkerImporter(() => {
      starts += 1;
      if (starts === 2) throw new DOMException("Too many workers", "QuotaExceededError");
      if (starts === 3) throw new DOMException("Refused", "SecurityError");
      return new FakeWorker(answer);
    }, 1);
    await expect(importer.parse(file("a.eml"))).resolves.toEqual(EMAIL);
    await expect(importer.parse(file("b.eml"))).rejects.toThrow(new Error(EML_WORKER_FAILED));
    await expect(importer.parse(file("c.eml"))).resolves.toEqual(EMAIL);
    importer.release();
  });
});
