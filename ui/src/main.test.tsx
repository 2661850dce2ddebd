// @vitest-environment jsdom
import { BRIDGE_MISSING_TEXT } from "./ipc/bridge";

describe("the page's entry", () => {
  test("renders the shell into #root, which reports a page without the desktop bridge", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    await import("./main");
    await vi.waitFor(() => {
      expect(document.querySelector("#root h1")?.textContent).toBe("Quillmarsh");
      expect(document.querySelector('#root [role="alert"]')?.textContent).toBe(BRIDGE_MISSING_TEXT);
    });
  });
});
