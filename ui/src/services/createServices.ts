// The one service graph of a page load: one IpcDatabase and one EmailRepository, shared by
// every service that needs them.

import { IpcDatabase } from "../database/ipcDatabase";
import type { Database } from "../database/types";
import { EmlWorkerImporter } from "../import/emlWorkerImporter";
import { EmailRepository } from "../repositories/emailRepository";
import { EstateRepository } from "../repositories/estateRepository";
import { EmailImportService } from "./emailImportService";
import { EstateService } from "./estateService";

export interface Services {
  estates: EstateService;
  emails: EmailRepository;
  imports: EmailImportService;
  // Still to be wired, over the same database and generateWithLocalModel from ./localModel:
  //   research: ResearchService
}

export function createServices(db: Database = new IpcDatabase()): Services {
  const emails = new EmailRepository(db);
  return {
    estates: new EstateService(new EstateRepository(db)),
    emails,
    imports: new EmailImportService(new EmlWorkerImporter(), emails),
  };
}
