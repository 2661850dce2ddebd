import { IpcDatabase } from "../database/ipcDatabase";
import { createServices } from "./createServices";
import { generateWithLocalModel } from "./localModel";

describe("createServices", () => {
  test("builds every service over one IpcDatabase", () => {
    const services = createServices();
    expect(services.emails.db).toBeInstanceOf(IpcDatabase);
    expect(services.estates.repository.db).toBe(services.emails.db);
    expect(services.research.db).toBe(services.emails.db);
    expect(services.research.emails).toBe(services.emails);
    expect(services.research.generate).toBe(generateWithLocalModel);
  });
});
