// @vitest-environment jsdom
import { createRoot, type Root } from "react-dom/client";
import { BRIDGE_MISSING_TEXT } from "../ipc/bridge";
import { createServices, type Services } from "../services/createServices";
import { useNativeDatabase } from "../testing/nativeDatabase";
import { AppShell } from "./AppShell";

describe("AppShell", () => {
  const native = useNativeDatabase();
  let container: HTMLElement;
  let root: Root;

  beforeEach(() => {
    container = document.createElement("div");
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(() => {
    root.unmount();
    container.remove();
  });

  // The list arrives from another process, outside any act() scope, so the tests wait for
  // what the page shows instead.
  async function render(services: Services): Promise<void> {
    root.render(<AppShell services={services} />);
    await vi.waitFor(() => expect(container.querySelector("aside")).not.toBeNull());
  }

  test("shows the stored threads, most recently updated first", async () => {
    const services = createServices(native());
    await services.estates.create("Older thread");
    await new Promise((settle) => setTimeout(settle, 5));
    await services.estates.create("Newer thread");
    await render(services);

    expect(container.querySelector("h1")?.textContent).toBe("Quillmarsh");
    await vi.waitFor(() =>
      expect([...container.querySelectorAll(".estate-list li")].map((li) => li.textContent)).toEqual([
        "Newer thread",
        "Older thread",
      ]),
    );
    expect(container.querySelector('[role="alert"]')).toBeNull();
  });

  test("invites the user to name a thread when there is none", async () => {
    await render(createServices(native()));
    await vi.waitFor(() =>
      expect(container.textContent).toContain("No threads yet. Name your thread to begin."),
    );
  });

  test("shows the rejection text in the error line when the thread list cannot be read", async () => {
    await render(createServices());
    await vi.waitFor(() =>
      expect(container.querySelector('p[role="alert"].error')?.textContent).toBe(BRIDGE_MISSING_TEXT),
    );
  });
});
