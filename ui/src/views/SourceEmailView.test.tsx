// @vitest-environment jsdom
import { cleanup, render, screen, within } from "@testing-library/react";
import type { EmailRecord } from "../repositories/emailTypes";
import { formatAddressList } from "./formatAddressList";
import { SourceEmailView } from "./SourceEmailView";

function record(overrides: Partial<EmailRecord> = {}): EmailRecord {
  return {
    id: "e1",
    estateId: "t1",
    threadId: null,
    internetMessageId: "<m1@example.com>",
    inReplyTo: "<m0@example.com>",
    references: ["<a@example.com>", "<m0@example.com>"],
    sender: { address: "anna@example.com", displayName: "Anna Berg" },
    to: [{ address: "bo@example.com", displayName: "Bo" }, { address: "cy@example.com" }],
    cc: [],
    bcc: [],
    subject: "Valuation",
    sentAt: "2025-02-03T09:05:00.007Z",
    bodyText: "See the attached valuation.",
    originalFilename: "valuation.eml",
    importHash: "h",
    importedAt: "2025-02-04T00:00:00.000Z",
    attachments: [],
    ...overrides,
  };
}

/** The nine header rows as term → definition. */
function headerRows(): Record<string, string> {
  const article = screen.getByRole("article", { name: "Source email" });
  const terms = [...article.querySelectorAll("dt")];
  return Object.fromEntries(terms.map((dt) => [dt.textContent, dt.nextElementSibling?.textContent ?? ""]));
}

afterEach(cleanup);

describe("formatAddressList", () => {
  test.each([
    ["a named address", [{ address: "a@x.org", displayName: "Ann" }], "Ann <a@x.org>"],
    ["a bare address", [{ address: "a@x.org" }], "a@x.org"],
    ["an empty name counts as none", [{ address: "a@x.org", displayName: "" }], "a@x.org"],
    [
      "several, in order, duplicates kept",
      [{ address: "b@x.org" }, { address: "a@x.org", displayName: "Ann" }, { address: "b@x.org" }],
      "b@x.org, Ann <a@x.org>, b@x.org",
    ],
    ["an empty list", [], "—"],
  ])("%s", (_name, addresses, expected) => {
    expect(formatAddressList(addresses)).toBe(expected);
  });
});

describe("SourceEmailView", () => {
  test("shows the subject and the nine header rows in order", () => {
    render(<SourceEmailView email={record()} />);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Valuation");
    expect(headerRows()).toEqual({
      From: "Anna Berg <anna@example.com>",
      To: "Bo <bo@example.com>, cy@example.com",
      CC: "—",
      BCC: "—",
      Date: "2025-02-03T09:05:00.007Z",
      File: "valuation.eml",
      "Message-ID": "<m1@example.com>",
      "In-Reply-To": "<m0@example.com>",
      References: "<a@example.com> <m0@example.com>",
    });
    expect(Object.keys(headerRows())).toEqual([
      "From", "To", "CC", "BCC", "Date", "File", "Message-ID", "In-Reply-To", "References",
    ]);
  });

  test("writes absent headers as Unknown and None, and no recipients as —", () => {
    const bare = record({ to: [], references: [], sender: { address: "anna@example.com" } });
    delete bare.internetMessageId;
    delete bare.inReplyTo;
    delete bare.sentAt;
    delete bare.subject;
    delete (bare as Partial<EmailRecord>).bcc;
    render(<SourceEmailView email={bare} />);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("(No subject)");
    expect(headerRows()).toMatchObject({
      From: "anna@example.com",
      To: "—",
      CC: "—",
      BCC: "—",
      Date: "Unknown",
      "Message-ID": "Unknown",
      "In-Reply-To": "None",
      References: "None",
    });
  });

  test("an empty subject is shown as (No subject)", () => {
    render(<SourceEmailView email={record({ subject: "" })} />);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("(No subject)");
  });

  test.each([
    ["plain text wins over HTML", { bodyText: "Plain <b>as text</b>", bodyHtml: "<p>Html</p>" }, "pre", "Plain <b>as text</b>"],
    ["an empty plain text falls back to the HTML", { bodyText: "", bodyHtml: "<p>Html</p>" }, "p", "Html"],
    ["neither body", { bodyText: undefined, bodyHtml: "" }, "p", "No message body."],
  ])("body: %s", (_name, bodies, selector, text) => {
    render(<SourceEmailView email={record(bodies)} />);
    const article = screen.getByRole("article", { name: "Source email" });
    const dl = article.querySelector("dl")!;
    const body = dl.nextElementSibling!;
    expect(body.matches(selector) || body.querySelector(selector) !== null).toBe(true);
    expect(body.textContent).toBe(text);
    expect(article.querySelector("b")).toBeNull();
  });

  test("an HTML body is cleaned: the link's text stays, image and script are gone", () => {
    const html =
      '<p>See <a href="http://127.0.0.1:9/">the site</a><img src="http://127.0.0.1:9/i.png"><script>window.pwned = 1</script></p>';
    render(<SourceEmailView email={record({ bodyText: undefined, bodyHtml: html })} />);
    const article = screen.getByRole("article", { name: "Source email" });
    expect(article.querySelector("a, img, script")).toBeNull();
    expect(within(article).getByText("See the site").tagName).toBe("P");
  });

  test("lists attachment metadata with Unknown type and ? for missing values", () => {
    const attachment = {
      emailId: "e1",
      localPath: null,
      contentHash: null,
    };
    render(
      <SourceEmailView
        email={record({
          attachments: [
            { ...attachment, id: "a1", filename: "valuation.pdf", mimeType: "application/pdf", sizeBytes: 2048 },
            { ...attachment, id: "a2", filename: "blob", mimeType: null, sizeBytes: null },
          ],
        })}
      />,
    );
    expect(screen.getByRole("heading", { name: "Attachments (2)" })).toBeTruthy();
    const items = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(items).toEqual([
      "valuation.pdf · application/pdf · 2048 bytes",
      "blob · Unknown type · ? bytes",
    ]);
  });

  test("with no attachments shows the count 0, the metadata note and an empty list", () => {
    render(<SourceEmailView email={record()} />);
    const article = screen.getByRole("article", { name: "Source email" });
    expect(screen.getByRole("heading", { name: "Attachments (0)" })).toBeTruthy();
    expect(article.querySelector("p.muted")?.textContent).toBe(
      "Metadata only. Attachment content is not saved or uploaded.",
    );
    expect(article.querySelector("ul")?.children.length).toBe(0);
  });
});
