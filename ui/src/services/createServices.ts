// The one service graph of a page load: one IpcDatabase and one EmailRepository, shared by
// every service that needs them.

import { IpcDatabase } from "../database/ipcDatabase";
import type { Database } from "../database/types";
import { EmlWorkerImporter } from "../import/emlWorkerImporter";
import { EmailRepository } from "../repositories/emailRepository";
import { EstateRepository } from "../repositories/estateRepository";
import { ResearchService } from "../research/researchService";
import { EmailImportService } from "./emailImportService";
import { EstateService } from "./estateService";
import { generateWithLocalModel } from "./localModel";

export interface Services {
  estates: EstateService;
  emails: EmailRepository;
  imports: EmailImportService;
  research: ResearchService;
}

export function createServices(db: Database = new IpcDatabase()): Services {
  const emails = new EmailRepository(db);
  return {
    estates: new EstateService(new EstateRepository(db)),
    emails,
    imports: new EmailImportService(new EmlWorkerImporter(), emails),
    research: new ResearchService(db, emails, generateWithLocalModel),
  };
}
