import { useNativeDatabase } from "../testing/nativeDatabase";
import { ESTATE_NAME_TAKEN, ESTATE_RENAME_FAILED } from "./estateMessages";
import { EstateRepository } from "./estateRepository";
import type { EstateRecord } from "./estateTypes";

function estate(id: string, name: string, time = "2025-01-01T00:00:00.000Z"): EstateRecord {
  return { id, name, createdAt: time, updatedAt: time };
}

// The guards stand behind the service's own check, for a name that another call stored
// between that check and the write; they fold with SQLite's trim and ASCII-only lower.
describe("EstateRepository", () => {
  const native = useNativeDatabase();
  let repository: EstateRepository;

  beforeEach(() => {
    repository = new EstateRepository(native());
  });

  test("reads back what it stored; an unknown id gives null", async () => {
    await repository.create(estate("a", "Smith"));
    await expect(repository.get("a")).resolves.toEqual(estate("a", "Smith"));
    await expect(repository.get("missing")).resolves.toBeNull();
  });

  test("the INSERT's guard refuses a name taken but for ASCII case and spaces", async () => {
    await repository.create(estate("a", "Smith"));
    await expect(repository.create(estate("b", " SMITH  "))).rejects.toThrow(ESTATE_NAME_TAKEN);
    await expect(repository.get("b")).resolves.toBeNull();
  });

  test("the UPDATE's guard refuses another thread's name and a thread that is gone", async () => {
    await repository.create(estate("a", "Smith"));
    await repository.create(estate("b", "Jones"));
    await expect(repository.rename("a", "jones", "2025-02-01T00:00:00.000Z")).rejects.toThrow(
      ESTATE_RENAME_FAILED,
    );
    await expect(repository.rename("gone", "Brown", "2025-02-01T00:00:00.000Z")).rejects.toThrow(
      ESTATE_RENAME_FAILED,
    );
    await expect(repository.get("a")).resolves.toEqual(estate("a", "Smith"));
  });

  test("renaming a thread to its own name in another case changes only name and update time", async () => {
    await repository.create(estate("a", "Smith"));
    await repository.rename("a", "SMITH", "2025-02-01T00:00:00.000Z");
    await expect(repository.get("a")).resolves.toEqual({
      ...estate("a", "SMITH"),
      updatedAt: "2025-02-01T00:00:00.000Z",
    });
  });
});
