// Element commands of the WebDriver protocol over an application handle of driver.mjs:
// finding elements by CSS or XPath, clicking, typing, reading text, attributes and state,
// and choosing the files of a file chooser.

import { waitFor } from "./wait.mjs";

// The key under which WebDriver hands out element references.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const idOf = (element) => element[ELEMENT];

// The first element matching a CSS selector (or, with `using: "xpath"`, an XPath).
export async function find(app, selector, { using = "css selector" } = {}) {
  return app.request("POST", "/element", { using, value: selector });
}

// The first match once the page has rendered it; fails after `timeout` ms.
export async function findWhenShown(app, selector, { using = "css selector", timeout = 10_000 } = {}) {
  return waitFor(
    async () => {
      const [first] = await findAll(app, selector, { using });
      return first ?? null;
    },
    { timeout, what: `${using} ${selector}` },
  );
}

export async function findAll(app, selector, { using = "css selector" } = {}) {
  return app.request("POST", "/elements", { using, value: selector });
}

// A button by its visible text, which is how the user finds it.
export const button = (app, label) =>
  find(app, `//button[normalize-space(.)=${xpathText(label)}]`, { using: "xpath" });

// An XPath string literal for any text (XPath 1.0 has no escape for quotes).
export function xpathText(text) {
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split('"').map((part) => `"${part}"`).join(`, '"', `)})`;
}

export const click = (app, element) => app.request("POST", `/element/${idOf(element)}/click`, {});

export const clear = (app, element) => app.request("POST", `/element/${idOf(element)}/clear`, {});

export const sendKeys = (app, element, text) =>
  app.request("POST", `/element/${idOf(element)}/value`, { text });

export const text = (app, element) => app.request("GET", `/element/${idOf(element)}/text`);

export const attribute = (app, element, name) =>
  app.request("GET", `/element/${idOf(element)}/attribute/${encodeURIComponent(name)}`);

export const property = (app, element, name) =>
  app.request("GET", `/element/${idOf(element)}/property/${encodeURIComponent(name)}`);

export const isEnabled = (app, element) => app.request("GET", `/element/${idOf(element)}/enabled`);

export const rect = (app, element) => app.request("GET", `/element/${idOf(element)}/rect`);

// Sets the files of an <input type=file>: WebKitWebDriver takes the absolute paths as the
// keys sent to the chooser, one per line, and fires its change event as a user's choice does.
export const chooseFiles = (app, element, paths) => sendKeys(app, element, paths.join("\n"));

// Passes an element to a page script (app.run) as an argument.
export const asArgument = (element) => ({ [ELEMENT]: idOf(element) });

// The WebDriver codes of the keys the suite presses.
export const Keys = { tab: "\uE004", pageDown: "\uE00F", end: "\uE010", home: "\uE011", arrowDown: "\uE015" };

// Presses and releases each key in turn on the keyboard, as the user does, wherever the
// page's focus is.
export const pressKeys = (app, ...keys) =>
  app.request("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: keys.flatMap((value) => [
          { type: "keyDown", value },
          { type: "keyUp", value },
        ]),
      },
    ],
  });
