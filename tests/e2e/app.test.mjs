// The real application, started by WebKitWebDriver with a temporary XDG data home: the
// window and its page, the database file, the command channel's texts and the page's
// security settings.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { statSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launch, tempDataHome } from "./driver.mjs";

const dataFolder = (home) => join(home, "local.orlenby.desktop");

describe("a first start", () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => app?.close());

  test("opens one 1180 by 800 window titled Quillmarsh showing the embedded page", async () => {
    assert.equal(await app.url(), "quillmarsh://localhost/index.html");
    const windows = execFileSync("xwininfo", ["-root", "-tree"]).toString();
    assert.match(windows, /"Quillmarsh": \("local\.orlenby\.desktop" "[^"]*"\)\s+1180x800\+/);
    const rect = await app.request("GET", "/window/rect");
    assert.deepEqual([rect.width, rect.height], [1180, 800]);
  });

  test("the window cannot be made smaller than 760 by 560", async () => {
    const rect = await app.request("POST", "/window/rect", { width: 400, height: 300 });
    assert.ok(rect.width >= 760 && rect.height >= 560, JSON.stringify(rect));
    await app.request("POST", "/window/rect", { width: 1180, height: 800 });
  });

  test("the web UI boots under its content security policy", async () => {
    const { value } = await app.run(`
      for (let i = 0; i < 200 && !document.getElementById("root")?.childElementCount; i++) {
        await new Promise((r) => setTimeout(r, 25));
      }
      return {
        rendered: document.getElementById("root").childElementCount,
        title: document.title,
        uuid: crypto.randomUUID(),
        subtle: typeof crypto.subtle?.digest,
        secure: window.isSecureContext,
      };`);
    assert.ok(value.rendered > 0, "the root element holds the rendered shell");
    assert.equal(value.title, "Quillmarsh");
    assert.match(value.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(value.subtle, "function");
    assert.equal(value.secure, true);
  });

  test("creates the private data folder and the database at schema version 2", () => {
    assert.equal(statSync(dataFolder(app.dataHome)).mode & 0o777, 0o700);
    const file = join(dataFolder(app.dataHome), "orlenby.sqlite3");
    assert.equal(execFileSync("sqlite3", [file, "pragma user_version;"]).toString().trim(), "2");
  });

  test("answers every command name other than the five with its not-found text", async () => {
    for (const name of ["nope", "DB_QUERY", " db_query", "db_query ", "plugin:event|listen"]) {
      assert.deepEqual(await app.invoke(name, {}), { error: `Command ${name} not found` });
    }
  });

  test("answers arguments that cannot be read with their exact texts", async () => {
    const cases = [
      ["db_query", {}, "invalid args `statement` for command `db_query`: command db_query missing required key statement"],
      ["db_query", { statement: 5 }, "invalid args `statement` for command `db_query`: invalid type: integer `5`, expected struct Statement"],
      ["db_transaction", { statements: { sql: "select 1", params: [] } }, "invalid args `statements` for command `db_transaction`: invalid type: map, expected a sequence"],
      ["local_ai", { model: 5, prompt: "p" }, "invalid args `model` for command `local_ai`: invalid type: integer `5`, expected a string"],
      ["import_archive", { caseId: "c", path: false }, "invalid args `path` for command `import_archive`: invalid type: boolean `false`, expected a string"],
    ];
    for (const [name, args, text] of cases) {
      assert.deepEqual(await app.invoke(name, args), { error: text }, `${name} ${JSON.stringify(args)}`);
    }
    const bytes = await app.run("return window.__QUILLMARSH__.invoke('local_ai', new Uint8Array([1, 2]));");
    assert.deepEqual(bytes, {
      error: "invalid args `model` for command `local_ai`: command local_ai expected a value for key model but the IPC call used a bytes payload",
    });
  });

  test("refuses a message it cannot read as a call and goes on answering", async () => {
    // Raw messages straight to the handler, as a page that bypasses the bridge would send.
    const { value } = await app.run(`
      const post = (text) => window.webkit.messageHandlers.quillmarsh.postMessage(text).then(JSON.parse);
      const call = '{"cmd":"db_query","args":{"statement":["select 1 as one",[]]}}';
      const nested = (depth) =>
        '{"cmd":"db_query","args":{"statement":' + "[".repeat(depth) + "]".repeat(depth) + "}}";
      const answers = {};
      for (const [name, text] of [
        ["deep", nested(100000)],
        ["very deep", nested(1000000)],
        ["nul then more", call + "\\u0000" + call],
        ["nul at the end", call + "\\u0000"],
        ["not json", "db_query"],
        ["at the limit", nested(254)],
        ["plain", call],
      ]) {
        answers[name] = await post(text);
      }
      return answers;`);
    const unreadable = { ok: false, error: "The command call could not be read." };
    assert.deepEqual(value, {
      deep: unreadable,
      "very deep": unreadable,
      "nul then more": unreadable,
      "nul at the end": unreadable,
      "not json": unreadable,
      // Read, then refused by the statement reader: an empty array is no statement.
      "at the limit": {
        ok: false,
        error: "invalid args `statement` for command `db_query`: invalid length 1, expected struct Statement with 2 elements",
      },
      plain: { ok: true, value: [{ one: 1 }] },
    });
  });

  test("runs database commands and cancel_archive", async () => {
    assert.deepEqual(
      await app.invoke("db_query", { statement: { sql: "select 2 as z, 1 as a, 'x' as d", params: [] } }),
      { value: [{ a: 1, d: "x", z: 2 }] },
    );
    assert.deepEqual(await app.invoke("db_transaction", { statements: [] }), { value: [] });
    assert.deepEqual(await app.invoke("cancel_archive"), { value: null });
    const both = await app.run(`
      const q = (n) => window.__QUILLMARSH__.invoke("db_query", { statement: ["select ? as n", [n]] });
      return Promise.all([q(1), q(2)]);`);
    assert.deepEqual(both, { value: [[{ n: 1 }], [{ n: 2 }]] });
  });

  test("listen resolves with a function that ends the subscription", async () => {
    const { value } = await app.run(`
      const unlisten = await window.__QUILLMARSH__.listen("archive-progress", () => {});
      const kind = typeof unlisten;
      unlisten();
      unlisten();
      return kind;`);
    assert.equal(value, "function");
  });

  test("the page can connect nowhere, run no inline script and open no window", async () => {
    let requests = 0;
    const server = createServer((req, res) => {
      requests++;
      res.end("reached");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const { port } = server.address();
      const { value } = await app.run(`
        const attempt = (url) => fetch(url).then(() => "fetched", () => "refused");
        const local = await attempt("http://127.0.0.1:" + args[0] + "/");
        const model = await attempt("http://127.0.0.1:11434/api/tags");
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true";
        document.head.appendChild(script);
        const styled = document.createElement("div");
        styled.setAttribute("style", "color: rgb(1, 2, 3)");
        document.body.appendChild(styled);
        await new Promise((r) => setTimeout(r, 50));
        return { local, model, inline: window.__inlineRan === true,
                 style: getComputedStyle(styled).color, popup: window.open("https://example.com/") };`, port);
      assert.deepEqual(value, { local: "refused", model: "refused", inline: false, style: "rgb(1, 2, 3)", popup: null });
      assert.equal(requests, 0, "no request reached the server");
    } finally {
      server.close();
    }
  });

  test("the page cannot navigate away from the application", async () => {
    await app.run("location.href = 'https://example.com/'; await new Promise((r) => setTimeout(r, 200));");
    assert.equal(await app.url(), "quillmarsh://localhost/index.html");
    assert.ok((await app.run("return !!window.__QUILLMARSH__;")).value);
  });
});

describe("the embedded assets", () => {
  test("a path that is not stored exactly is not found", async () => {
    const app = await launch();
    try {
      for (const path of ["/INDEX.HTML", "/index.htm", "/assets/"]) {
        await app.request("POST", "/url", { url: `quillmarsh://localhost${path}` });
        assert.equal((await app.run("return document.body.innerText;")).value, "Not found", path);
      }
      await app.request("POST", "/url", { url: "quillmarsh://localhost/index.html" });
      const rendered = await app.run(`
        for (let i = 0; i < 200 && !document.getElementById("root")?.childElementCount; i++) {
          await new Promise((r) => setTimeout(r, 25));
        }
        return document.getElementById("root").childElementCount;`);
      assert.ok(rendered.value > 0, "the page renders again");
    } finally {
      await app.close();
    }
  });
});

describe("a second start", () => {
  test("keeps local storage and the stored data", async () => {
    const home = tempDataHome();
    const first = await launch({ dataHome: home });
    try {
      await first.run("localStorage.setItem('kept', 'yes');");
      const created = await first.invoke("db_transaction", {
        statements: [["create table e2e_kept(x)", []], ["insert into e2e_kept values (?)", [7]]],
      });
      assert.deepEqual(created, { value: [0, 1] });
    } finally {
      await first.close();
    }
    const second = await launch({ dataHome: home });
    try {
      assert.deepEqual(await second.run("return localStorage.getItem('kept');"), { value: "yes" });
      assert.deepEqual(await second.invoke("db_query", { statement: ["select x from e2e_kept", []] }), {
        value: [{ x: 7 }],
      });
    } finally {
      await second.close();
    }
  });
});
