// The window around the page: sizing it so that the page's viewport has an exact width,
// and saving screenshots of the page as build artifacts.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

import { waitFor } from "./wait.mjs";

export const screenshotFolder = resolve(process.env.QUILLMARSH_SCREENSHOTS ?? "build/e2e-screenshots");

const innerWidth = async (app) => (await app.run("return window.innerWidth;")).value;

// Resizes the window until the page's window.innerWidth is exactly `width`. The window's
// outer width may include a frame, so the difference is measured rather than assumed.
export async function setViewportWidth(app, width, height = 800) {
  for (let attempt = 0; attempt < 4; attempt++) {
    const outer = (await app.request("GET", "/window/rect")).width;
    const inner = await innerWidth(app);
    if (inner === width) return;
    const target = outer + (width - inner);
    await app.request("POST", "/window/rect", { width: target, height });
    await waitFor(async () => (await innerWidth(app)) !== inner, {
      timeout: 3_000,
      what: `the viewport to follow a window width of ${target}`,
    }).catch(() => {});
  }
  const inner = await innerWidth(app);
  if (inner !== width) throw new Error(`the viewport is ${inner} px wide, not ${width}`);
}

// Saves the page as it is shown now to <screenshotFolder>/<name>.png; answers the path.
export async function saveScreenshot(app, name) {
  const png = Buffer.from(await app.request("GET", "/screenshot"), "base64");
  mkdirSync(screenshotFolder, { recursive: true });
  const path = join(screenshotFolder, `${name}.png`);
  writeFileSync(path, png);
  return path;
}
