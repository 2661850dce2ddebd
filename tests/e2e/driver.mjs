// Drives the real application through WebKitWebDriver: starts the driver, opens a session
// that launches the executable with --automation and a given XDG data home, and runs
// script in the page. Shared by the end-to-end suite and the bridge benchmark.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const appBinary = resolve(process.env.QUILLMARSH_BIN ?? "build/src/quillmarsh");

const madeHomes = [];
process.on("exit", () => {
  for (const home of madeHomes) rmSync(home, { recursive: true, force: true });
});

// A fresh XDG data home, removed when the process ends.
export function tempDataHome() {
  const home = mkdtempSync(join(tmpdir(), "quillmarsh-e2e-"));
  madeHomes.push(home);
  return home;
}

async function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function waitForDriver(base, deadline) {
  for (;;) {
    try {
      const reply = await fetch(`${base}/status`);
      if (reply.ok) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error("WebKitWebDriver did not start");
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Starts WebKitWebDriver on a free port and opens a session with `browserOptions`; answers
// the driver's process, its request function and the session's id.
async function openSession(browserOptions, env) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "inherit", "inherit"],
  });
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body) => {
    const reply = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await reply.json();
    if (!reply.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  try {
    await waitForDriver(base, Date.now() + 10_000);
    const session = await request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": browserOptions } },
    });
    return { driver, request, id: session.sessionId };
  } catch (error) {
    driver.kill();
    throw error;
  }
}

const ended = (child) =>
  new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));

// Starts the application; resolves with a handle once the window's page has loaded.
export async function launch({ dataHome = tempDataHome(), env = {}, binary = appBinary } = {}) {
  const { driver, request, id: firstId } = await openSession(
    { binary, args: ["--automation"] },
    { XDG_DATA_HOME: dataHome, ...env },
  );
  // The session in use: the first one, or one attached again after the page's process ended.
  let session = { request, id: firstId, attached: null };
  try {
    const app = {
      dataHome,
      request: (method, path, body) => session.request(method, `/session/${session.id}${path}`, body),
      // Runs `body` (a function body) in the page with `args`; its return value (or a
      // promise's value) is the result.
      run: (body, ...args) =>
        app.request("POST", "/execute/async", {
          script: `const done = arguments[arguments.length - 1];
                   Promise.resolve().then(() => (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)))
                     .then((value) => done({ value }), (error) => done({ error: error instanceof Error ? String(error) : error }));`,
          args,
        }),
      // Sends a command through the bridge: {value} on success, {error} on rejection.
      invoke: (name, args) =>
        app.run("return window.__QUILLMARSH__.invoke(args[0], args[1]);", name, args),
      // The page's own script dialogs (alert, confirm, prompt), through the driver's alert
      // commands. alertText waits up to `timeout` ms for a dialog to open and gives its
      // message; the others answer the open dialog (sendAlertText fills a prompt's field).
      alertText: (timeout = 5000) => waitForAlert(app, timeout),
      acceptAlert: () => app.request("POST", "/alert/accept", {}),
      dismissAlert: () => app.request("POST", "/alert/dismiss", {}),
      sendAlertText: (text) => app.request("POST", "/alert/text", { text }),
      title: () => app.request("GET", "/title"),
      // The application's own process, which WebKitWebDriver started as its child.
      appPid: () => childRunning(driver.pid, binary),
      // Ends the application with SIGKILL, as a crash would, then the driver;
      // resolves once both are gone. The session is not closed: nothing is left to answer.
      async kill() {
        const pid = app.appPid();
        if (pid !== undefined) {
          process.kill(pid, "SIGKILL");
          while (alive(pid)) await new Promise((r) => setTimeout(r, 10));
        }
        session.attached?.kill("SIGKILL");
        driver.kill("SIGKILL");
        await ended(driver);
      },
      // WebKitWebDriver ends its session when the page's process dies; a new driver attaches
      // to the running application through its inspector server and carries on with the page
      // that the application loaded again. Element references of the old page are gone.
      async reattach() {
        const pid = app.appPid();
        const address = readFileSync(`/proc/${pid}/environ`, "utf8")
          .split("\0")
          .find((entry) => entry.startsWith("WEBKIT_INSPECTOR_SERVER="))
          ?.slice("WEBKIT_INSPECTOR_SERVER=".length);
        if (!address) throw new Error("the application has no inspector server to attach to");
        const previous = session.attached;
        const next = await openSession({ targetAddress: address }, {});
        session = { request: next.request, id: next.id, attached: next.driver };
        previous?.kill();
        await waitForBridge(app);
      },
      url: () => app.request("GET", "/url"),
      async close() {
        try {
          await session.request("DELETE", `/session/${session.id}`);
        } finally {
          if (session.attached) {
            // An attached driver leaves the application running: end it as its user would.
            const pid = app.appPid();
            if (pid !== undefined) {
              process.kill(pid, "SIGTERM");
              while (alive(pid)) await new Promise((r) => setTimeout(r, 10));
            }
            session.attached.kill();
            await ended(session.attached);
          }
          driver.kill();
          await ended(driver);
        }
      },
    };
    await waitForBridge(app);
    return app;
  } catch (error) {
    driver.kill();
    throw error;
  }
}

// The first process whose parent is `parent` and whose executable is `binary`.
function childRunning(parent, binary) {
  const wanted = realpathSync(binary);
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === parent && realpathSync(`/proc/${name}/exe`) === wanted) return Number(name);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return undefined;
}

// Running, as opposed to gone or a zombie waiting for its parent.
function alive(pid) {
  if (!existsSync(`/proc/${pid}/stat`)) return false;
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

async function waitForBridge(app) {
  for (let i = 0; i < 200; i++) {
    const { value } = await app.run("return document.readyState === 'complete' && !!window.__QUILLMARSH__;");
    if (value) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error("the page did not load");
}

async function waitForAlert(app, timeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await app.request("GET", "/alert/text");
    } catch (error) {
      // "no such alert" until the page opens one
      if (Date.now() > deadline) throw error;
    }
    await new Promise((r) => setTimeout(r, 25));
  }
}
