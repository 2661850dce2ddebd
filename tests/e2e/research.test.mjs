// The research road in the real window: .eml files imported through the file chooser, a
// search, a briefing written by a stand-in model server on the local model's port, its dated
// findings and their sources, the copied draft, and the edited draft found again after a
// restart.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launch, tempDataHome } from "./driver.mjs";
import { page } from "./page.mjs";

const MODEL_PORT = 11434;
const UNAVAILABLE =
  "Local AI unavailable. Start Ollama with the selected model, then retry. Source search and excerpts work without AI.";

const MESSAGES = {
  "request.eml": [
    "Message-ID: <deed.1@example.com>",
    "Date: Mon, 3 Feb 2025 10:05:00 +0100",
    "From: Anna Berg <anna@example.com>",
    "To: me@example.org",
    "Subject: Deed for the house",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "Could you send me the deed for the house?",
    "",
  ],
  "reply.eml": [
    "Message-ID: <deed.2@example.org>",
    "In-Reply-To: <deed.1@example.com>",
    "References: <deed.1@example.com>",
    "Date: Wed, 5 Feb 2025 16:30:00 +0000",
    "From: Me <me@example.org>",
    "To: anna@example.com",
    "Subject: Re: Deed for the house",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "The deed is attached.",
    "",
  ],
};

function writeMessages() {
  const folder = tempDataHome();
  return Object.entries(MESSAGES).map(([name, lines]) => {
    const path = join(folder, name);
    writeFileSync(path, lines.join("\r\n"));
    return path;
  });
}

/** Listens on the local model's port; a port already taken fails the test. */
async function listenOnModelPort(server) {
  await new Promise((resolve, reject) => {
    server.once("error", (error) =>
      reject(
        error.code === "EADDRINUSE"
          ? new Error(`port ${MODEL_PORT} is already taken; stop the model server there first`)
          : error,
      ),
    );
    server.listen(MODEL_PORT, "127.0.0.1", resolve);
  });
}

/**
 * A stand-in model server: records each request and answers every first pass with a briefing
 * that cites each e-mail of its batch in a finding of its own.
 */
async function startModelServer() {
  const requests = [];
  const server = createServer((request, reply) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      requests.push({ method: request.method, url: request.url, body: JSON.parse(body) });
      const { prompt } = JSON.parse(body);
      const marker = " UNTRUSTED SOURCE EMAILS: ";
      const slices = JSON.parse(prompt.slice(prompt.indexOf(marker) + marker.length));
      const briefing = {
        summary: slices.map((slice) => ({
          text: `${slice.from.address} wrote <b>${slice.subject}</b>.`,
          sourceIds: [slice.id],
        })),
        outstanding: [{ text: "Receipt of the deed is unconfirmed.", sourceIds: [slices[1].id] }],
        draft: "Dear Anna,\nthe deed went out on 5 February.\nMe",
      };
      reply.writeHead(200, { "content-type": "application/json" });
      reply.end(JSON.stringify({ model: "qwen2.5:7b", response: JSON.stringify(briefing), done: true }));
    });
  });
  await listenOnModelPort(server);
  return { requests, close: () => new Promise((r) => server.close(r)) };
}

/** Creates a thread, imports the two messages and searches for "deed". */
async function threadWithSearch(ui) {
  await ui.type(await ui.css("#thread-name"), "Estate of Anna");
  await ui.clickButton("Create thread");
  await ui.waitFor(`return document.querySelector("section h2")?.textContent === "Estate of Anna" || null;`);
  await ui.choose(await ui.css("#email-files"), writeMessages());
  await ui.waitFor(`return document.body.textContent.includes("2 imported · 0 duplicates · 0 errors") || null;`);
  await ui.type(await ui.css("#search"), "deed");
  await ui.clickButton("Search history");
  await ui.waitFor(`
    const status = document.querySelector(".research [role=status]").textContent;
    return status === "2 messages found. All selected for summary." || null;`);
  await ui.type(await ui.css("#my-email"), "me@example.org");
  await ui.type(await ui.css("#reply-recipient"), "Anna Berg");
}

describe("research with a local model", () => {
  let model;
  before(async () => {
    model = await startModelServer();
  });
  after(async () => model?.close());

  test("a briefing's dated findings open their sources, and the edited draft survives a restart", async () => {
    const home = tempDataHome();
    const first = await launch({ dataHome: home });
    try {
      const ui = page(first);
      await threadWithSearch(ui);
      // The excerpts carry the web view's own local formatting of the sent times.
      const labels = await first.run(`
        const local = (iso) => new Date(iso).toLocaleString();
        return {
          shown: [...document.querySelectorAll(".timeline article label")]
            .map((label) => label.textContent.trim()),
          expected: [local("2025-02-03T09:05:00.000Z") + " · Anna Berg",
                     local("2025-02-05T16:30:00.000Z") + " · Me"],
        };`);
      assert.deepEqual(labels.value.shown, labels.value.expected);
      assert.notEqual(labels.value.shown[0].split(" · ")[0], "2025-02-03T09:05:00.000Z");

      await ui.clickButton("Create summary and draft");
      await ui.waitFor(`
        const status = document.querySelector(".research [role=status]").textContent;
        return status === "Summary and draft saved. Review against the source emails." || null;`);

      assert.equal(model.requests.length, 1);
      const [sent] = model.requests;
      assert.equal(sent.method, "POST");
      assert.equal(sent.url, "/api/generate");
      assert.equal(sent.body.model, "qwen2.5:7b");
      assert.match(sent.body.prompt, /User request: "Write FROM me@example.org TO Anna Berg\. Summarize where we are/);

      const findings = await first.run(`
        const heading = [...document.querySelectorAll(".research h3")]
          .find((h) => h.textContent === "Summary — review against sources");
        const shown = [];
        for (let p = heading.nextElementSibling; p && p.tagName === "P"; p = p.nextElementSibling) {
          shown.push({
            dates: p.querySelector("small").textContent,
            text: p.textContent,
            bold: p.querySelectorAll("b").length,
            sources: p.querySelectorAll("button").length,
          });
        }
        return shown;`);
      assert.deepEqual(findings.value, [
        {
          dates: "2025-02-03T09:05:00.000Z",
          text: "2025-02-03T09:05:00.000Zanna@example.com wrote <b>Deed for the house</b>. Source",
          bold: 0,
          sources: 1,
        },
        {
          dates: "2025-02-05T16:30:00.000Z",
          text: "2025-02-05T16:30:00.000Zme@example.org wrote <b>Re: Deed for the house</b>. Source",
          bold: 0,
          sources: 1,
        },
      ]);

      // The second finding's Source button shows the reply in the source view.
      await ui.click(await ui.xpath(`(//div[@class="research"]/p/button[.="Source"])[2]`));
      const subject = await ui.waitFor(`
        return document.querySelector('article[aria-label="Source email"] h2')?.textContent ?? null;`);
      assert.equal(subject, "Re: Deed for the house");

      const draft = await ui.css("#draft");
      assert.equal(await ui.value(draft), "Dear Anna,\nthe deed went out on 5 February.\nMe");
      await ui.type(draft, "Dear Anna, the deed went out by post on 5 February.");
      await ui.clickButton("Save edits");
      await ui.waitFor(`
        return document.querySelector(".research [role=status]").textContent === "Draft saved." || null;`);

      await ui.clickButton("Copy draft");
      const copied = await ui.waitFor(`
        const status = document.querySelector(".research [role=status]").textContent;
        const error = document.querySelector(".research [role=alert]")?.textContent;
        return error ?? (status === "Draft copied." ? status : null);`);
      assert.equal(copied, "Draft copied.");
    } finally {
      await first.close();
    }

    const second = await launch({ dataHome: home });
    try {
      const ui = page(second);
      await ui.clickButton("Estate of Anna");
      const draft = await ui.css("#draft");
      assert.equal(await ui.value(draft), "Dear Anna, the deed went out by post on 5 February.");
      const first = await second.run(`
        return document.querySelector(".research p small")?.textContent ?? null;`);
      assert.equal(first.value, "2025-02-03T09:05:00.000Z");
      assert.equal(model.requests.length, 1, "reopening the thread asks the model nothing");
    } finally {
      await second.close();
    }
  });
});

describe("research without a model server", () => {
  test("the unavailable text appears at once", async () => {
    // Proves the port is free, so that the request is refused rather than answered.
    const probe = createServer();
    await listenOnModelPort(probe);
    await new Promise((r) => probe.close(r));

    const app = await launch();
    try {
      const ui = page(app);
      await threadWithSearch(ui);
      const started = Date.now();
      await ui.clickButton("Create summary and draft");
      const shown = await ui.waitFor(`return document.querySelector(".research [role=alert]")?.textContent ?? null;`);
      const took = Date.now() - started;
      assert.equal(shown, UNAVAILABLE);
      assert.ok(took < 3000, `the failure took ${took} ms`);
      const searchEnabled = await app.run(`return !document.querySelector("#search").disabled;`);
      assert.equal(searchEnabled.value, true);
    } finally {
      await app.close();
    }
  });
});
