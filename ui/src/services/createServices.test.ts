import { IpcDatabase } from "../database/ipcDatabase";
import { EmlWorkerImporter } from "../import/emlWorkerImporter";
import { createServices } from "./createServices";

describe("createServices", () => {
  test("builds every service over one IpcDatabase", () => {
    const services = createServices();
    expect(services.emails.db).toBeInstanceOf(IpcDatabase);
    expect(services.estates.repository.db).toBe(services.emails.db);
  });

  test("imports through a worker importer into the one e-mail repository", () => {
    const services = createServices();
    expect(services.imports.importer).toBeInstanceOf(EmlWorkerImporter);
    expect(services.imports.emails).toBe(services.emails);
  });
});
