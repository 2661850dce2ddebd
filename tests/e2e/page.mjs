// Works the real window's page as a user does, through WebDriver's element commands: finds
// elements by selector or by their text, clicks them, types into them and chooses files,
// and waits for what the page shows.
// The key under which WebDriver answers an element reference.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// An XPath string literal for any text, quotes included.
function literal(text) {
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split('"').map((part) => `"${part}"`).join(`, '"', `)})`;
}

export function page(app, { timeout = 15_000 } = {}) {
  async function poll(what, attempt) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const found = await attempt();
      if (found !== undefined) return found;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async function find(using, value) {
    return poll(`${using} ${value}`, async () => {
      const found = await app.request("POST", "/elements", { using, value });
      return found.length > 0 ? found[0][ELEMENT] : undefined;
    });
  }

  const self = {
    css: (selector) => find("css selector", selector),
    xpath: (path) => find("xpath", path),
    /** The first enabled button whose text is `text`. */
    button: (text) => find("xpath", `//button[normalize-space()=${literal(text)} and not(@disabled)]`),
    click: (element) => app.request("POST", `/element/${element}/click`, {}),
    async type(element, text) {
      await app.request("POST", `/element/${element}/clear`, {});
      if (text !== "") await app.request("POST", `/element/${element}/value`, { text });
    },
    /** Chooses files in a file chooser, as the user picks them in its dialog. */
    choose: (element, paths) =>
      app.request("POST", `/element/${element}/value`, { text: paths.join("\n") }),
    value: (element) => app.request("GET", `/element/${element}/property/value`),
    async clickButton(text) {
      await self.click(await self.button(text));
    },
    /** Runs `body` in the page until it returns something other than null or undefined. */
    waitFor: (body, ...args) =>
      poll(body, async () => {
        const { value, error } = await app.run(body, ...args);
        if (error !== undefined) throw new Error(error);
        return value ?? undefined;
      }),
  };
  return self;
}
