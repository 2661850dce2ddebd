// The page's own script dialogs in the real window: confirm and prompt open (the shell
// leaves WebKit's dialogs in place) and the driver's alert commands answer them, which is
// how the suite drives the workspace's rename and delete.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launch } from "./driver.mjs";

describe("script dialogs", () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => app?.close());

  // Opens the dialog from a timer, so that the script that asks returns at once and the
  // dialog waits for the driver; the dialog's value lands in a page global.
  const open = (call) =>
    app.run(`window.__dialogValue = "pending";
             setTimeout(() => { window.__dialogValue = ${call}; }, 0);`);
  const value = async () => (await app.run("return window.__dialogValue;")).value;

  test("answer confirm and prompt through the alert commands", async () => {
    const cases = [
      { call: `confirm("Delete the thread?")`, message: "Delete the thread?", accept: true, expected: true },
      { call: `confirm("Delete the thread?")`, message: "Delete the thread?", accept: false, expected: false },
      { call: `prompt("New name", "Old")`, message: "New name", accept: true, expected: "Old" },
      { call: `prompt("New name", "Old")`, message: "New name", text: "Renamed", accept: true, expected: "Renamed" },
      { call: `prompt("New name", "Old")`, message: "New name", text: "Renamed", accept: false, expected: null },
    ];
    for (const c of cases) {
      const why = JSON.stringify(c);
      await open(c.call);
      assert.equal(await app.alertText(), c.message, why);
      if (c.text !== undefined) await app.sendAlertText(c.text);
      await (c.accept ? app.acceptAlert() : app.dismissAlert());
      assert.equal(await value(), c.expected, why);
    }
  });

  test("with no dialog open, the alert commands fail", async () => {
    await assert.rejects(app.acceptAlert(), /no such alert/);
    await assert.rejects(app.alertText(200), /no such alert/);
  });
});
