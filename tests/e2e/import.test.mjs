// Importing .eml files and an mbox archive through the file chooser of the real window:
// the results arrive row by row, the same file again is a duplicate, and a stored message
// reads back whole in the source view.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launch } from "./driver.mjs";
import { letterMessages, mailFolder, mbox, message, surveyMessages, write } from "./mail_fixtures.mjs";
import { createThread, importFiles, look, openSource, query, shellStatusNode, waitForShell } from "./shell_page.mjs";
import { saveScreenshot } from "./window.mjs";

// Records every text the status line shows, so that a test can see it count up.
const watchStatus = `
  window.__statusLog = [];
  const record = () => {
    const line = ${shellStatusNode};
    const text = line ? line.textContent : null;
    if (text !== null && window.__statusLog.at(-1) !== text) window.__statusLog.push(text);
  };
  window.__statusObserver?.disconnect();
  window.__statusObserver = new MutationObserver(record);
  window.__statusObserver.observe(document.body, { subtree: true, childList: true, characterData: true });`;

const counts = (text) => {
  const found = /(\d+) imported · (\d+) duplicates · (\d+) errors/.exec(text);
  return found ? found.slice(1).map(Number) : null;
};

describe("importing mail files", () => {
  let app;
  let folder;
  let files;
  before(async () => {
    app = await launch();
    await waitForShell(app);
    await createThread(app, "North field");
    folder = mailFolder();
    files = {
      archive: write(folder, "survey.mbox", mbox(surveyMessages.map(message))),
      alpha: write(folder, "alpha.eml", message(letterMessages["alpha.eml"])),
      beta: write(folder, "beta.eml", message(letterMessages["beta.eml"])),
    };
  });
  after(async () => app?.close());

  test("an mbox archive and two .eml files arrive row by row, the archive's messages first", async () => {
    await app.run(watchStatus);
    // The .eml files are chosen before the archive; the archive is still imported first.
    const seen = await importFiles(app, [files.alpha, files.archive, files.beta], { rows: 5 });
    assert.deepEqual(seen.rows, [
      "survey.mbox / message 1.eml: imported",
      "survey.mbox / message 2.eml: imported",
      "survey.mbox / message 3.eml: imported",
      "alpha.eml: imported",
      "beta.eml: imported",
    ]);
    assert.equal(seen.status.trim(), "5 imported · 0 duplicates · 0 errors");
    assert.equal(seen.emailsHeading, "Source emails (5)");
    assert.deepEqual(seen.emails, [
      "Map scan ben@reed.example · 2024-03-08T07:45:00.000Z",
      "Parish meeting clerk@parish.example · 2024-03-07T18:00:00.000Z",
      "Boundary stones ada@marsh.example · 2024-03-06T08:15:00.000Z",
      "Re: Survey of the north field ben@reed.example · 2024-03-05T10:30:00.000Z",
      "Survey of the north field ada@marsh.example · 2024-03-04T09:00:00.000Z",
    ]);

    const log = (await app.run("window.__statusObserver.disconnect(); return window.__statusLog;")).value;
    const shown = JSON.stringify(log);
    assert.ok(log.some((text) => text.startsWith("Working… ")), `"Working… " was shown: ${shown}`);
    const imported = log.map(counts).filter(Boolean).map(([i]) => i);
    assert.ok(imported.length >= 3, `the counts were shown while they grew: ${shown}`);
    assert.deepEqual(imported, [...imported].sort((a, b) => a - b), "the count only grows");
    assert.equal(imported.at(-1), 5);
    console.log(`screenshot: ${await saveScreenshot(app, "thread-with-results")}`);
  });

  test("the chooser takes several .eml and .mbox files and is emptied after each choice", async () => {
    const { value } = await app.run(`
      const chooser = document.getElementById("email-files");
      return { type: chooser.type, accept: chooser.accept, multiple: chooser.multiple,
               chosen: chooser.files.length, label: chooser.labels[0]?.textContent };`);
    assert.deepEqual(value, {
      type: "file",
      accept: ".eml,.mbox",
      multiple: true,
      chosen: 0,
      label: "Additional imports: select .mbox archive or .eml files",
    });
  });

  test("the same .eml chosen again is reported as a duplicate and stored once", async () => {
    const seen = await importFiles(app, [files.alpha], { rows: 1 });
    assert.deepEqual(seen.rows, ["alpha.eml: duplicate"]);
    assert.equal(seen.status.trim(), "0 imported · 1 duplicates · 0 errors");
    assert.equal(seen.emailsHeading, "Source emails (5)");
    const stored = await query(app, "select count(*) as n from emails where subject = ?", ["Parish meeting"]);
    assert.deepEqual(stored, [{ n: 1 }]);
  });

  test("a copy that differs only in line ends, trailing blanks, display names and order is a duplicate", async () => {
    const original = letterMessages["alpha.eml"];
    const copy = message({
      ...original,
      from: "clerk@parish.example",
      to: ["Ben <ben@reed.example>", "Ada <ada@marsh.example>"],
      subject: `Re: ${original.subject}`,
      body: original.body.replace("\n", "   \n"),
    }).replaceAll("\r\n", "\n");
    const seen = await importFiles(app, [write(folder, "alpha copy.eml", copy)], { rows: 1 });
    assert.deepEqual(seen.rows, ["alpha copy.eml: duplicate"]);
    assert.equal(seen.emailsHeading, "Source emails (5)");
  });

  test("a stored mbox message reads back whole in the source view, its quoted From line unquoted", async () => {
    const source = await openSource(app, "Re: Survey of the north field");
    assert.equal(source.heading, "Re: Survey of the north field");
    assert.deepEqual(source.rows, {
      From: "Ben Reed <ben@reed.example>",
      To: "Ada Marsh <ada@marsh.example>",
      CC: "—",
      BCC: "—",
      Date: "2024-03-05T10:30:00.000Z",
      File: "survey.mbox / message 2.eml",
      "Message-ID": "<survey-2@reed.example>",
      "In-Reply-To": "<survey-1@marsh.example>",
      References: "<survey-1@marsh.example>",
    });
    assert.match(source.bodyHtml, /^<pre[ >]/);
    assert.match(source.bodyText, /^From the parish records we know the old boundary\.$/m);
    assert.doesNotMatch(source.bodyText, />From/);
    assert.match(source.text, /Attachments \(0\)/);
    assert.match(source.text, /Metadata only\. Attachment content is not saved or uploaded\./);
  });

  test("an e-mail with an attachment lists its metadata", async () => {
    const source = await openSource(app, "Map scan");
    assert.equal(source.rows.File, "beta.eml");
    assert.match(source.text, /Attachments \(1\)/);
    const size = Buffer.from("not really a png, but bytes all the same").length;
    assert.match(source.text, new RegExp(`map\\.png · image/png · ${size} bytes`));
    await app.run(`
      document.querySelector('article[aria-label="Source email"]')?.scrollIntoView({ block: "start" });
      await new Promise((r) => setTimeout(r, 100));`);
    console.log(`screenshot: ${await saveScreenshot(app, "source-view")}`);
    const seen = await look(app);
    assert.equal(seen.rows.length, 1, "the results of the last import stay on show");
  });
});
