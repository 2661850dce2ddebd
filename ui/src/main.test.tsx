// @vitest-environment jsdom
import { STARTUP_FAILED } from "./workspace/useEstateWorkspace";

describe("the page's entry", () => {
  test("renders the shell into #root, which reports that a page without the desktop bridge has no database", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    await import("./main");
    await vi.waitFor(() => {
      expect(document.querySelector("#root h1")?.textContent).toBe("Quillmarsh");
      expect(document.querySelector('#root [role="alert"]')?.textContent).toBe(STARTUP_FAILED);
    });
  });
});
