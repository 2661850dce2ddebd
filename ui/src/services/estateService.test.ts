import { EmailRepository } from "../repositories/emailRepository";
import { ESTATE_NAME_TAKEN, ESTATE_RENAME_FAILED } from "../repositories/estateMessages";
import { EstateRepository } from "../repositories/estateRepository";
import { useNativeDatabase } from "../testing/nativeDatabase";
import { RecordingDatabase } from "../testing/recordingDatabase";
import { sampleEmail } from "../testing/sampleEmail";
import {
  ESTATE_DELETE_UNCONFIRMED,
  ESTATE_MISSING,
  ESTATE_NAME_EMPTY,
  EstateService,
  validateEstateName,
} from "./estateService";

describe("validateEstateName", () => {
  test.each([
    ["  Smith estate ", "Smith estate"],
    ["\u00A0\tJones\u3000", "Jones"],
    ["In  the  middle", "In  the  middle"],
  ])("trims %j to %j", (name, trimmed) => {
    expect(validateEstateName(name)).toBe(trimmed);
  });

  test.each(["", "   ", "\t\n", "\u00A0", " \u2003\uFEFF "])("refuses %j", (name) => {
    expect(() => validateEstateName(name)).toThrow(ESTATE_NAME_EMPTY);
  });
});

describe("EstateService", () => {
  const native = useNativeDatabase();
  let db: RecordingDatabase;
  let service: EstateService;

  beforeEach(() => {
    db = new RecordingDatabase(native());
    service = new EstateService(new EstateRepository(db));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function at(time: string): void {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(time));
  }

  test("creates a thread under its trimmed name and returns the stored record", async () => {
    at("2025-02-03T09:05:00.007Z");
    const created = await service.create("  Smith estate ");
    expect(created).toEqual({
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      name: "Smith estate",
      createdAt: "2025-02-03T09:05:00.007Z",
      updatedAt: "2025-02-03T09:05:00.007Z",
    });
    await expect(service.list()).resolves.toEqual([created]);
    await expect(service.open(created.id)).resolves.toEqual(created);
  });

  test.each([
    ["another letter case", "Smith Estate", "SMITH ESTATE"],
    ["another case of an accented letter", "Émile Zola", "émile zola"],
    ["white space at the ends", "Zoë", "\u00A0ZOË "],
    ["a full case mapping", "STRASSE İ", "strasse i̇"],
  ])("refuses a name equal to a stored one but for %s, sending no INSERT", async (_why, stored, name) => {
    await service.create(stored);
    const sent = db.transactions().length;
    await expect(service.create(name)).rejects.toThrow(ESTATE_NAME_TAKEN);
    expect(db.transactions()).toHaveLength(sent);
    await expect(service.list()).resolves.toHaveLength(1);
  });

  test.each([" ", "\t \u00A0"])("refuses the white-space name %j without sending anything", async (name) => {
    await expect(service.create(name)).rejects.toThrow(ESTATE_NAME_EMPTY);
    await expect(service.rename("any", name)).rejects.toThrow(ESTATE_NAME_EMPTY);
    expect(db.calls).toEqual([]);
  });

  test("lists the most recently created or renamed first, same-millisecond ties by id", async () => {
    at("2025-01-01T10:00:00.000Z");
    const first = await service.create("First");
    const second = await service.create("Second");
    at("2025-01-01T11:00:00.000Z");
    const third = await service.create("Third");
    const tied = [first, second].sort((a, b) => (a.id < b.id ? -1 : 1));
    expect((await service.list()).map((e) => e.name)).toEqual(["Third", ...tied.map((e) => e.name)]);

    at("2025-01-01T12:00:00.000Z");
    await service.rename(first.id, "FIRST");
    const list = await service.list();
    expect(list.map((e) => e.name)).toEqual(["FIRST", "Third", second.name]);
    expect(list[0]).toEqual({ ...first, name: "FIRST", updatedAt: "2025-01-01T12:00:00.000Z" });
    expect(list[1]).toEqual(third);
  });

  test("renames to a trimmed new name and refuses one that another thread uses", async () => {
    const smith = await service.create("Smith");
    await service.create("Jones");
    await service.rename(smith.id, "  Smith & Sons ");
    await expect(service.open(smith.id)).resolves.toMatchObject({ name: "Smith & Sons" });
    const sent = db.transactions().length;
    await expect(service.rename(smith.id, "JONES")).rejects.toThrow(ESTATE_NAME_TAKEN);
    expect(db.transactions()).toHaveLength(sent);
    await expect(service.open(smith.id)).resolves.toMatchObject({ name: "Smith & Sons" });
  });

  test("renaming a thread that another caller deleted fails with the rename text", async () => {
    const smith = await service.create("Smith");
    await new EstateRepository(native()).delete(smith.id);
    await expect(service.rename(smith.id, "Smith 2")).rejects.toThrow(ESTATE_RENAME_FAILED);
  });

  test("opening a missing thread fails with its own text", async () => {
    await expect(service.open("missing")).rejects.toThrow(ESTATE_MISSING);
  });

  test.each([[false], [undefined]])("refuses to delete with confirmation %s, sending nothing", async (flag) => {
    const smith = await service.create("Smith");
    const sent = db.calls.length;
    await expect(service.delete(smith.id, flag)).rejects.toThrow(ESTATE_DELETE_UNCONFIRMED);
    expect(db.calls).toHaveLength(sent);
    await expect(service.list()).resolves.toHaveLength(1);
  });

  test("deleting removes the thread with its e-mails, recipients and attachments", async () => {
    const smith = await service.create("Smith");
    const keep = await service.create("Jones");
    const emails = new EmailRepository(native());
    for (const estate of [smith, keep]) {
      await emails.insert({
        id: `mail-${estate.id}`,
        estateId: estate.id,
        email: sampleEmail(),
        importHash: "hash",
        importedAt: "2025-01-01T00:00:00.000Z",
        attachmentHashes: ["digest"],
      });
    }
    await service.delete(smith.id, true);

    await expect(service.list()).resolves.toEqual([keep]);
    await expect(emails.list(smith.id)).resolves.toEqual([]);
    const [left] = await native().query({
      sql:
        "SELECT (SELECT count(*) FROM emails) AS emails," +
        " (SELECT count(*) FROM email_recipients) AS recipients," +
        " (SELECT count(*) FROM attachments) AS attachments",
      params: [],
    });
    expect(left).toEqual({ emails: 1, recipients: 3, attachments: 1 });
  });

  test("deleting an id that does not exist succeeds", async () => {
    await expect(service.delete("missing", true)).resolves.toBeUndefined();
  });
});
