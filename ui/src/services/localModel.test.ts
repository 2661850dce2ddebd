import { BRIDGE_MISSING_TEXT } from "../ipc/bridge";
import { generateWithLocalModel } from "./localModel";

describe("generateWithLocalModel", () => {
  afterEach(() => {
    delete globalThis.__QUILLMARSH__;
  });

  test("sends local_ai with the model and the prompt and resolves with the model's text", async () => {
    const sent: [string, unknown][] = [];
    globalThis.__QUILLMARSH__ = {
      invoke: (name, args) => {
        sent.push([name, args]);
        return Promise.resolve("A briefing.");
      },
      listen: () => Promise.resolve(() => {}),
    };
    await expect(generateWithLocalModel("qwen2.5:7b", "Summarise.")).resolves.toBe("A briefing.");
    expect(sent).toEqual([["local_ai", { model: "qwen2.5:7b", prompt: "Summarise." }]]);
  });

  test("rejects outside the window shell", async () => {
    await expect(generateWithLocalModel("m", "p")).rejects.toBe(BRIDGE_MISSING_TEXT);
  });
});
