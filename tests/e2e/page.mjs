// Works the real window's page as a user does, through WebDriver's element commands: finds
// elements by selector or by their text once they are shown, clicks them, types into them
// and chooses files, and waits for what the page shows.
import { chooseFiles, clear, click, findWhenShown, property, sendKeys, xpathText } from "./elements.mjs";
import { waitFor } from "./wait.mjs";

export function page(app, { timeout = 15_000 } = {}) {
  const self = {
    css: (selector) => findWhenShown(app, selector, { timeout }),
    xpath: (path) => findWhenShown(app, path, { using: "xpath", timeout }),
    /** The first enabled button whose text is `text`. */
    button: (text) => self.xpath(`//button[normalize-space()=${xpathText(text)} and not(@disabled)]`),
    click: (element) => click(app, element),
    async type(element, text) {
      await clear(app, element);
      if (text !== "") await sendKeys(app, element, text);
    },
    /** Chooses files in a file chooser, as the user picks them in its dialog. */
    choose: (element, paths) => chooseFiles(app, element, paths),
    value: (element) => property(app, element, "value"),
    async clickButton(text) {
      await self.click(await self.button(text));
    },
    /** Runs `body` in the page until it returns something other than null or undefined. */
    waitFor: (body, ...args) =>
      waitFor(
        async () => {
          const { value, error } = await app.run(body, ...args);
          if (error !== undefined) throw new Error(error);
          // Wrapped so that a falsy answer other than null (0, "", false) still ends the wait.
          return value === null || value === undefined ? null : { value };
        },
        { timeout, what: body },
      ).then((found) => found.value),
  };
  return self;
}
