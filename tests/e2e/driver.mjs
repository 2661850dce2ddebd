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

// Starts the application; resolves with a handle once the window's page has loaded.
export async function launch({ dataHome = tempDataHome(), env = {} } = {}) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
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
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: appBinary, args: ["--automation"] },
        },
      },
    });
    const id = session.sessionId;
    const app = {
      dataHome,
      request: (method, path, body) => request(method, `/session/${id}${path}`, body),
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
      appPid: () => childRunning(driver.pid, appBinary),
      // Ends the application with SIGKILL, as a crash would, then the driver;
      // resolves once both are gone. The session is not closed: nothing is left to answer.
      async kill() {
        const pid = app.appPid();
        if (pid !== undefined) {
          process.kill(pid, "SIGKILL");
          while (alive(pid)) await new Promise((r) => setTimeout(r, 10));
        }
        driver.kill("SIGKILL");
        await new Promise((r) => (driver.exitCode !== null || driver.signalCode !== null ? r() : driver.once("exit", r)));
      },
      url: () => app.request("GET", "/url"),
      async close() {
        try {
          await request("DELETE", `/session/${id}`);
        } finally {
          driver.kill();
          await new Promise((r) => (driver.exitCode !== null || driver.signalCode !== null ? r() : driver.once("exit", r)));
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
