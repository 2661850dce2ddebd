// The function through which the research service reaches the local model server.

import { invoke } from "../ipc/bridge";

export type GenerateText = (model: string, prompt: string) => Promise<string>;

/** Sends one prompt; resolves with the model's text, rejects with the command's text. */
export const generateWithLocalModel: GenerateText = (model, prompt) =>
  invoke("local_ai", { model, prompt }) as Promise<string>;
