// The .eml parser worker in the real window: it is served from the embedded assets of the
// app's own origin and starts under the page's content security policy, and the web view's
// script engine parses and serialises the way the import hash relies on.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";

import { launch } from "./driver.mjs";

// The asset name carries a content hash; the executable embeds this same dist/ folder.
const assets = fileURLToPath(new URL("../../dist/assets/", import.meta.url));
const workerFile = readdirSync(assets).find((name) => /^emlWorker-.*\.js$/.test(name));

const MESSAGE = [
  "Message-ID: <e2e.1@example.com>",
  "Date: Mon, 3 Feb 2025 10:05:00 +0100",
  "From: Partners: =?UTF-8?Q?Anna_B=C3=B6rg?= <Anna@Example.com>, bo@example.com;",
  "To: cy@example.com",
  "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=",
  'Content-Type: multipart/mixed; boundary="b"',
  "",
  "--b",
  "Content-Type: text/plain; charset=utf-8",
  "",
  "Hello.",
  "--b",
  "Content-Type: application/octet-stream",
  "Content-Disposition: attachment",
  "Content-Transfer-Encoding: base64",
  "",
  "AAECAw==",
  "--b--",
  "",
].join("\r\n");

describe("the .eml parser worker", () => {
  let app;
  before(async () => {
    assert.ok(workerFile, `no emlWorker asset in ${assets}; build the app first`);
    app = await launch();
  });
  after(async () => app?.close());

  test("starts from the app's own assets under the page's policy and parses a message", async () => {
    const { value, error } = await app.run(
      `
      // Resolved against the page's module script, as the bundle resolves it.
      const main = document.querySelector('script[type="module"]').src;
      const url = new URL(args[0], main).href;
      const worker = new Worker(url, { type: "module" });
      const reply = await new Promise((resolve, reject) => {
        worker.onmessage = (event) => resolve(event.data);
        worker.onerror = (event) => reject(new Error("worker failed: " + event.message));
        worker.postMessage({ id: "r1", file: { name: "a.eml", bytes: new TextEncoder().encode(args[1]) } });
      });
      worker.terminate();
      const bytes = reply.email?.attachments?.[0]?.bytes;
      return { url, reply, bytes: bytes && Array.from(bytes) };`,
      workerFile,
      MESSAGE,
    );
    assert.equal(error, undefined);
    assert.equal(value.url, `quillmarsh://localhost/assets/${workerFile}`);
    const { email } = value.reply;
    assert.equal(value.reply.id, "r1");
    assert.deepEqual(email.sender, { address: "anna@example.com", displayName: "Anna Börg" });
    assert.deepEqual(email.to, [{ address: "cy@example.com" }]);
    assert.equal(email.subject, "Grüße");
    assert.equal(email.sentAt, "2025-02-03T09:05:00.000Z");
    assert.equal(email.internetMessageId, "<e2e.1@example.com>");
    assert.equal(email.attachments[0].filename, "unnamed-attachment");
    assert.deepEqual(value.bytes, [0, 1, 2, 3]);
  });

  test("answers a file without sender with the no-sender text", async () => {
    const { value } = await app.run(
      `
      const main = document.querySelector('script[type="module"]').src;
      const worker = new Worker(new URL(args[0], main), { type: "module" });
      const reply = await new Promise((resolve) => {
        worker.onmessage = (event) => resolve(event.data);
        worker.postMessage({ id: "r2", file: { name: "x.eml", bytes: new Uint8Array() } });
      });
      worker.terminate();
      return reply;`,
      workerFile,
    );
    assert.deepEqual(value, {
      id: "r2",
      error: "Email has no valid From address. Check the .eml export.",
    });
  });

  test("a worker script from outside the app's origin is refused", async () => {
    const { value } = await app.run(`
      try {
        const source = URL.createObjectURL(new Blob(["postMessage(1)"], { type: "text/javascript" }));
        const worker = new Worker(source);
        return await new Promise((resolve) => {
          worker.onmessage = () => resolve("ran");
          worker.onerror = () => resolve("refused");
        });
      } catch (failure) {
        return "refused";
      }`);
    assert.equal(value, "refused");
  });

  test("the web view writes the hash input's JSON escapes and digests as the import expects", async () => {
    const { value } = await app.run(`
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc")));
      return {
        json: JSON.stringify("\\ud800 \\udfff \\u0000\\u001f\\u007f\\u2028\\b\\t\\n\\f\\r\\"\\\\"),
        sha: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""),
      };`);
    assert.equal(value.json, '"\\ud800 \\udfff \\u0000\\u001f\u007f\u2028\\b\\t\\n\\f\\r\\"\\\\"');
    assert.equal(value.sha, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });
});
