import { IpcDatabase } from "../database/ipcDatabase";
import { createServices } from "./createServices";

describe("createServices", () => {
  test("builds every service over one IpcDatabase", () => {
    const services = createServices();
    expect(services.emails.db).toBeInstanceOf(IpcDatabase);
    expect(services.estates.repository.db).toBe(services.emails.db);
  });
});
