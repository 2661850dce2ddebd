// A hostile HTML mail in the source view of the real window: its link, images, script and
// svg handler never reach the page, nothing of it runs, and nothing it points at is fetched.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";

import { launch } from "./driver.mjs";
import { hostileMessage, mailFolder, write } from "./mail_fixtures.mjs";
import { createThread, importFiles, openSource, waitForShell } from "./shell_page.mjs";
import { sleep } from "./wait.mjs";

let app;
let server;
const requests = [];
before(async () => {
  server = createServer((req, res) => {
    requests.push(req.url);
    res.end("reached");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  app = await launch();
  await waitForShell(app);
  await createThread(app, "Hostile mail");
});
after(async () => {
  await app?.close();
  server?.close();
});

test("an HTML body's link, images, script and svg handler are shown inert or not at all", async () => {
  const file = write(mailFolder(), "notice.eml", hostileMessage(server.address().port));
  const seen = await importFiles(app, [file]);
  assert.deepEqual(seen.rows, ["notice.eml: imported"]);

  const source = await openSource(app, "Urgent notice");
  assert.equal(source.rows.From, "Notices <notices@hostile.example>");
  // The link keeps its text only; the text around the removed parts stays.
  assert.match(source.bodyText, /Before the link\. Read the full notice/);
  assert.match(source.bodyText, /After the svg\./);
  assert.doesNotMatch(source.bodyText, /__mail/, "the script's text is removed with it");

  await sleep(500); // time for anything that would load or run to do so
  const { value } = await app.run(`
    const article = document.querySelector('article[aria-label="Source email"]');
    const elements = [...article.querySelectorAll("*")];
    return {
      forbidden: elements.filter((node) => /^(a|img|script|svg|style|iframe|object|embed|image)$/i
        .test(node.localName)).map((node) => node.localName),
      ran: [window.__mailScriptRan, window.__mailSvgRan, window.__mailImageHandlerRan],
      loaded: performance.getEntriesByType("resource").map((entry) => entry.name)
        .filter((name) => name.includes("127.0.0.1")),
    };`);
  assert.deepEqual(value.forbidden, []);
  // The view's own elements may carry its classes and labels; the body's none at all.
  assert.ok(!/\s(href|src|style|onload|onerror)=/i.test(source.bodyHtml), source.bodyHtml);
  // WebDriver answers an unset global as null.
  assert.deepEqual(value.ran, [null, null, null], "no script or handler of the mail ran");
  assert.deepEqual(value.loaded, []);
  assert.deepEqual(requests, [], "the listener the mail points at was never asked for anything");
});
