// The page's own script dialogs (prompt, confirm, alert) through WebDriver's user-prompt
// commands: read the text, type an answer, accept or dismiss.
import { waitFor } from "./wait.mjs";

export const alertText = (app) => app.request("GET", "/alert/text");

export const sendAlertText = (app, text) => app.request("POST", "/alert/text", { text });

export const acceptAlert = (app) => app.request("POST", "/alert/accept", {});

export const dismissAlert = (app) => app.request("POST", "/alert/dismiss", {});

// Resolves with the open dialog's text once one is shown.
export const waitForAlert = (app, timeout = 5_000) =>
  waitFor(() => alertText(app), { timeout, what: "a script dialog" });
