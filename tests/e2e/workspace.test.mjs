// The thread list and the thread workspace in the real window: the first start's empty
// page, creating, renaming and deleting threads through the page's own prompt and confirm
// dialogs, the service's text for a refused name, and the layout on both sides of 800 px.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launch } from "./driver.mjs";
import { button, click, find, rect } from "./elements.mjs";
import {
  createThread,
  deleteButtonOf,
  look,
  query,
  settle,
  threadButton,
  typeThreadName,
  waitForShell,
} from "./shell_page.mjs";
import { saveScreenshot, setViewportWidth } from "./window.mjs";

const noThreadOpen = "Create or open a thread, then import your email archive.";

describe("the thread list", () => {
  let app;
  before(async () => {
    app = await launch();
    await waitForShell(app);
  });
  after(async () => app?.close());

  test("a first start shows the empty thread list and the empty workspace", async () => {
    const seen = await look(app);
    assert.equal(seen.error, "");
    assert.deepEqual(seen.threads, []);
    assert.match(seen.asideText, /No threads yet\. Name your thread to begin\./);
    assert.equal(seen.workspaceText, noThreadOpen);
    const label = await app.run(`
      const field = document.getElementById("thread-name");
      return { label: field.labels[0]?.textContent, required: field.required };`);
    assert.deepEqual(label.value, { label: "Name your thread", required: true });
    console.log(`screenshot: ${await saveScreenshot(app, "empty-page")}`);
  });

  test("a name of only spaces passes the form and shows the thread service's text", async () => {
    await typeThreadName(app, "   ");
    await click(app, await button(app, "Create thread"));
    const seen = await settle(app, (s) => s.error !== "", "the error line");
    assert.equal(seen.error, "Enter a thread name.");
    assert.deepEqual(seen.threads, []);
    assert.equal(seen.workspaceText, noThreadOpen);
  });

  test("creating a thread opens it, clears the error line and keeps the typed name", async () => {
    const seen = await createThread(app, "Harbour dispute");
    assert.equal(seen.error, "");
    assert.deepEqual(seen.threads, [
      {
        name: "Harbour dispute",
        pressed: true,
        deleteLabel: "Delete thread Harbour dispute",
        deleteTitle: "Delete Harbour dispute",
      },
    ]);
    assert.doesNotMatch(seen.asideText, /No threads yet/);
    const typed = await app.run("return document.getElementById('thread-name').value;");
    assert.equal(typed.value, "Harbour dispute");
    assert.match(seen.workspaceText, /Source emails \(0\)/);
  });

  test("a second thread with the same name in other letters is refused", async () => {
    await typeThreadName(app, "HARBOUR DISPUTE");
    await click(app, await button(app, "Create thread"));
    const seen = await settle(app, (s) => s.error !== "", "the error line");
    assert.equal(seen.error, "A thread with this name already exists. Open it or choose a different name.");
    assert.equal(seen.threads.length, 1);
  });

  test("renaming goes through the prompt; a cancelled prompt changes nothing", async () => {
    await click(app, await button(app, "Rename thread"));
    assert.equal(await app.alertText(), "Thread name");
    await app.dismissAlert();
    let seen = await settle(app, (s) => s.heading === "Harbour dispute", "the unchanged thread");
    assert.equal(seen.threads[0].name, "Harbour dispute");

    // Accepted untouched, the prompt answers the name it was filled with; an empty answer
    // would be refused with the service's text.
    await click(app, await button(app, "Rename thread"));
    await app.alertText();
    await app.acceptAlert();
    seen = await settle(app, (s) => s.heading === "Harbour dispute", "the unchanged thread");
    assert.equal(seen.error, "");

    await click(app, await button(app, "Rename thread"));
    await app.alertText();
    await app.sendAlertText("Harbour dispute (2024)");
    await app.acceptAlert();
    seen = await settle(app, (s) => s.heading === "Harbour dispute (2024)", "the renamed thread");
    assert.deepEqual(seen.threads.map((t) => [t.name, t.pressed]), [["Harbour dispute (2024)", true]]);
    assert.equal(seen.error, "");
  });

  test("a rename to only spaces shows the service's text and keeps the name", async () => {
    await click(app, await button(app, "Rename thread"));
    await app.alertText();
    await app.sendAlertText("  ");
    await app.acceptAlert();
    const seen = await settle(app, (s) => s.error !== "", "the error line");
    assert.equal(seen.error, "Enter a thread name.");
    assert.equal(seen.heading, "Harbour dispute (2024)");
  });

  test("the list's delete button deletes only after its confirm dialog is accepted", async () => {
    await createThread(app, "Mill lease");
    await click(app, await threadButton(app, "Harbour dispute (2024)"));
    await settle(app, (s) => s.heading === "Harbour dispute (2024)", "the first thread to open");

    await click(app, await deleteButtonOf(app, "Mill lease"));
    assert.equal(
      await app.alertText(),
      "Delete “Mill lease” and all its imported emails, summaries and drafts? Original archive files stay on your computer. This cannot be undone.",
    );
    await app.dismissAlert();
    let seen = await look(app);
    assert.deepEqual(seen.threads.map((t) => t.name).sort(), ["Harbour dispute (2024)", "Mill lease"]);

    await click(app, await deleteButtonOf(app, "Mill lease"));
    await app.alertText();
    await app.acceptAlert();
    seen = await settle(app, (s) => s.threads.length === 1, "the list without the deleted thread");
    assert.deepEqual(seen.threads.map((t) => [t.name, t.pressed]), [["Harbour dispute (2024)", true]]);
    assert.equal(seen.heading, "Harbour dispute (2024)", "the open thread stays open");
  });

  test("the workspace's delete button asks, then closes the thread and empties the list", async () => {
    await click(app, await button(app, "Delete thread"));
    assert.equal(
      await app.alertText(),
      "Delete “Harbour dispute (2024)” and all its local correspondence? This cannot be undone.",
    );
    await app.acceptAlert();
    const seen = await settle(app, (s) => s.threads.length === 0, "the empty list");
    assert.equal(seen.workspaceText, noThreadOpen);
    assert.match(seen.asideText, /No threads yet\. Name your thread to begin\./);
    assert.deepEqual(await query(app, "select count(*) as n from estates"), [{ n: 0 }]);
  });
});

describe("the layout", () => {
  let app;
  before(async () => {
    app = await launch();
    await waitForShell(app);
    await createThread(app, "Layout");
  });
  after(async () => app?.close());

  const boxes = async () => {
    const aside = await rect(app, await find(app, "aside"));
    const section = await rect(app, await find(app, "aside ~ section, .layout > section"));
    return { aside, section };
  };

  test("at 800 px the thread list stands above the workspace", async () => {
    await setViewportWidth(app, 800);
    const { aside, section } = await boxes();
    assert.ok(aside.y + aside.height <= section.y, JSON.stringify({ aside, section }));
    assert.ok(Math.abs(aside.x - section.x) < 1, "both start at the same left edge");
    console.log(`screenshot: ${await saveScreenshot(app, "narrow-layout")}`);
  });

  test("at 801 px the thread list stands beside the workspace", async () => {
    await setViewportWidth(app, 801);
    const { aside, section } = await boxes();
    assert.ok(aside.x + aside.width <= section.x, JSON.stringify({ aside, section }));
    assert.ok(Math.abs(aside.y - section.y) < 1, "both start at the same top");
    assert.equal(Math.round(aside.width), 260);
  });
});
