// The thread list and the thread workspace in the real window: the first start's empty
// page, creating, renaming and deleting threads through the page's own prompt and confirm
// dialogs, the service's text for a refused name, the layout on both sides of 800 px, the
// lists' look and the box that holds the import results.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { join } from "node:path";

import { launch } from "./driver.mjs";
import { Keys, button, chooseFiles, click, find, pressKeys, rect } from "./elements.mjs";
import { mailFolder, message, write, writeBulkMbox } from "./mail_fixtures.mjs";
import {
  createThread,
  deleteButtonOf,
  importFiles,
  look,
  query,
  runningImportRows,
  settle,
  threadButton,
  typeThreadName,
  waitForShell,
} from "./shell_page.mjs";
import { waitFor } from "./wait.mjs";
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

  test("the thread list and the e-mail list show no bullets or indent, their buttons full width 6 px apart", async () => {
    await createThread(app, "Layout, second");
    const letter = write(
      mailFolder(),
      "letter.eml",
      message({ from: "Ada <ada@marsh.example>", subject: "Survey", date: "Mon, 4 Mar 2024 09:00:00 +0000" }),
    );
    await importFiles(app, [letter]);
    await settle(app, (s) => s.emails.length === 1, "the imported e-mail in the list");
    const { value } = await app.run(`
      const styleOf = (list) => {
        const style = getComputedStyle(list);
        const buttons = [...list.querySelectorAll(":scope > li > button:first-child")].map((button) => {
          const entry = button.parentElement.getBoundingClientRect();
          const box = button.getBoundingClientRect();
          return { fullWidth: Math.abs(box.width - entry.width) < 1, align: getComputedStyle(button).textAlign };
        });
        return { listStyle: style.listStyleType, padding: style.padding, margin: style.margin,
                 display: style.display, gap: style.rowGap, buttons };
      };
      return { threads: styleOf(document.querySelector(".estate-list")),
               emails: styleOf(document.querySelector(".email-list")) };`);
    const plain = { listStyle: "none", padding: "0px", margin: "0px", display: "grid", gap: "6px" };
    assert.deepEqual(value.threads, { ...plain, buttons: Array(2).fill({ fullWidth: true, align: "left" }) });
    assert.deepEqual(value.emails, { ...plain, buttons: [{ fullWidth: true, align: "left" }] });
  });

  test("the import results scroll in a box of at most 520 px; new rows move nothing outside it", async () => {
    await setViewportWidth(app, 1180);
    const total = 400;
    const archive = writeBulkMbox(join(mailFolder(), "bulk.mbox"), total);
    const measure = `
      const box = document.querySelector(".import-results");
      const heading = [...document.querySelectorAll("h2")].find((h) => h.textContent.startsWith("Source emails"));
      const style = getComputedStyle(box);
      return { height: box.getBoundingClientRect().height, clientHeight: box.clientHeight,
               scrollHeight: box.scrollHeight, scrollTop: box.scrollTop, overflowY: style.overflowY,
               contain: style.contain, headingTop: heading.getBoundingClientRect().top + window.scrollY,
               pageHeight: document.documentElement.scrollHeight };`;
    await chooseFiles(app, await find(app, "#email-files"), [archive]);
    await runningImportRows(app, 100);
    // The user scrolls the box while rows keep coming.
    const early = (await app.run(`document.querySelector(".import-results").scrollTop = 200; ${measure}`)).value;
    await runningImportRows(app, 200);
    const later = (await app.run(measure)).value;
    assert.ok(early.scrollHeight < later.scrollHeight, "rows were added between the two looks");
    assert.equal(Math.round(later.height), 520);
    assert.ok(later.scrollHeight > later.clientHeight);
    assert.equal(later.overflowY, "auto");
    // Sized, laid out and painted on its own.
    assert.equal(later.contain, "strict");
    assert.equal(later.scrollTop, 200, "the user's scroll position is kept");
    assert.equal(later.headingTop, early.headingTop, "the heading below the box did not move");
    assert.equal(later.pageHeight, early.pageHeight, "the page did not grow");

    const seen = await settle(app, (s) => s.rows.length === total, `${total} result rows`, 120_000, 250);
    assert.deepEqual(
      seen.rows,
      Array.from({ length: total }, (_, i) => `bulk.mbox / message ${i + 1}.eml: imported`),
    );
    assert.equal(seen.status.trim(), `${total} imported · 0 duplicates · 0 errors`);
    assert.equal((await app.run(measure)).value.scrollTop, 200);
    await app.run(`document.querySelector(".import-results").scrollIntoView({ block: "center" });
      await new Promise((r) => setTimeout(r, 100));`);
    console.log(`screenshot: ${await saveScreenshot(app, "import-results-box")}`);
  });

  test("by keyboard, Tab from the file chooser focuses the results' box and End scrolls it to its last row", async () => {
    const box = `document.querySelector(".import-results")`;
    await app.run(`document.getElementById("email-files").focus(); ${box}.scrollTop = 0;`);
    await pressKeys(app, Keys.tab);
    const focused = (
      await app.run(`
        const box = ${box};
        const style = getComputedStyle(box);
        return { focused: document.activeElement === box, name: box.getAttribute("aria-label"),
                 role: box.getAttribute("role"), outline: [style.outlineStyle, style.outlineWidth, style.outlineOffset],
                 outlineColor: style.outlineColor, innerLists: box.querySelectorAll('[role="list"]').length,
                 entries: box.querySelectorAll("li").length };`)
    ).value;
    assert.equal(focused.focused, true, "the box is the next stop after the chooser");
    assert.equal(focused.name, "Import results");
    assert.equal(focused.role, "list");
    assert.deepEqual(focused.outline, ["solid", "3px", "2px"]);
    assert.equal(focused.innerLists, 0);
    assert.equal(focused.entries, 400, "one list, one entry per row");
    const appColor = (
      await app.run(`const probe = document.createElement("i"); probe.style.color = "var(--app-color)";
        document.body.append(probe); const color = getComputedStyle(probe).color; probe.remove(); return color;`)
    ).value;
    assert.equal(focused.outlineColor, appColor, "the page's focus colour");
    console.log(`screenshot: ${await saveScreenshot(app, "import-results-focused")}`);

    await pressKeys(app, Keys.end);
    const scrolledToEnd = async () => {
      const { value } = await app.run(`
        const box = ${box};
        const last = box.querySelector("ul:last-child > li:last-child").getBoundingClientRect();
        const frame = box.getBoundingClientRect();
        return { atEnd: Math.abs(box.scrollHeight - box.clientHeight - box.scrollTop) < 2,
                 lastShown: last.top >= frame.top - 1 && last.bottom <= frame.bottom + 1,
                 lastText: box.querySelector("ul:last-child > li:last-child").textContent };`);
      return value.atEnd && value.lastShown && value;
    };
    const end = await waitFor(scrolledToEnd, { timeout: 5_000, what: "the box to scroll to its end" });
    assert.equal(end.lastText, "bulk.mbox / message 400.eml: imported");

    // The other keys that scroll a box reach it too.
    const scrollTop = async () => (await app.run(`return ${box}.scrollTop;`)).value;
    await pressKeys(app, Keys.home);
    await waitFor(async () => (await scrollTop()) === 0, { timeout: 5_000, what: "Home to scroll to the top" });
    await pressKeys(app, Keys.arrowDown);
    const byArrow = await waitFor(scrollTop, { timeout: 5_000, what: "the down arrow to scroll" });
    await pressKeys(app, Keys.pageDown);
    await waitFor(async () => (await scrollTop()) > byArrow + 200, { timeout: 5_000, what: "Page Down to scroll" });
    assert.equal((await app.run(`return document.activeElement === ${box};`)).value, true);
  });
});
