// Mail files written at run time for the end-to-end suite: well-formed .eml files and mbox
// archives, a hostile HTML mail, malformed files, and large archives for the crash and
// memory tests. Every file goes into a temporary folder that is removed when the run ends.
import { closeSync, openSync, writeFileSync, writeSync } from "node:fs";
import { join } from "node:path";

import { tempDataHome } from "./driver.mjs";

// A folder for one test's files (removed with the other temporary folders at exit).
export const mailFolder = () => tempDataHome();

// One message in Internet message format with CR LF line ends.
export function message({ from, to = [], cc = [], subject, date, messageId, headers = [], body = "" }) {
  const lines = [];
  if (from !== undefined) lines.push(`From: ${from}`);
  if (to.length > 0) lines.push(`To: ${to.join(", ")}`);
  if (cc.length > 0) lines.push(`Cc: ${cc.join(", ")}`);
  if (subject !== undefined) lines.push(`Subject: ${subject}`);
  if (date !== undefined) lines.push(`Date: ${date}`);
  if (messageId !== undefined) lines.push(`Message-ID: ${messageId}`);
  lines.push("MIME-Version: 1.0", ...headers);
  if (!headers.some((h) => /^content-type:/i.test(h))) lines.push("Content-Type: text/plain; charset=utf-8");
  return `${lines.join("\r\n")}\r\n\r\n${body.replace(/\r?\n/g, "\r\n")}`;
}

export const write = (folder, name, content) => {
  const path = join(folder, name);
  writeFileSync(path, content);
  return path;
};

// An mbox archive of the given messages; body lines that begin with "From " are quoted
// with ">" as mbox writers do.
export function mbox(messages) {
  return messages
    .map((text) => {
      const quoted = text.replace(/\r\n/g, "\n").replace(/^(>*From )/gm, ">$1");
      return `From fixtures@example.org Mon Mar  4 09:00:00 2024\n${quoted}\n`;
    })
    .join("\n");
}

// Three messages; the second one's body holds a line that its writer quoted as ">From ".
export const surveyMessages = [
  {
    from: "Ada Marsh <ada@marsh.example>",
    to: ["Ben Reed <ben@reed.example>"],
    subject: "Survey of the north field",
    date: "Mon, 04 Mar 2024 09:00:00 +0000",
    messageId: "<survey-1@marsh.example>",
    body: "The surveyor comes on Thursday.\nPlease bring the old map.\n",
  },
  {
    from: "Ben Reed <ben@reed.example>",
    to: ["Ada Marsh <ada@marsh.example>"],
    subject: "Re: Survey of the north field",
    date: "Tue, 05 Mar 2024 10:30:00 +0000",
    messageId: "<survey-2@reed.example>",
    headers: ["In-Reply-To: <survey-1@marsh.example>", "References: <survey-1@marsh.example>"],
    body: "Thursday suits me.\nFrom the parish records we know the old boundary.\nBen\n",
  },
  {
    from: "Ada Marsh <ada@marsh.example>",
    to: ["Ben Reed <ben@reed.example>"],
    cc: ["clerk@parish.example"],
    subject: "Boundary stones",
    date: "Wed, 06 Mar 2024 08:15:00 +0000",
    messageId: "<survey-3@marsh.example>",
    body: "Three stones were found along the hedge.\n",
  },
];

// Two single .eml files, newer than the archive's messages.
export const letterMessages = {
  "alpha.eml": {
    from: "Clerk of the Parish <clerk@parish.example>",
    to: ["ada@marsh.example", "ben@reed.example"],
    subject: "Parish meeting",
    date: "Thu, 07 Mar 2024 18:00:00 +0000",
    messageId: "<meeting@parish.example>",
    body: "The meeting is moved to the school hall.\n",
  },
  "beta.eml": {
    from: "Ben Reed <ben@reed.example>",
    to: ["Ada Marsh <ada@marsh.example>"],
    subject: "Map scan",
    date: "Fri, 08 Mar 2024 07:45:00 +0000",
    messageId: "<map-scan@reed.example>",
    headers: ['Content-Type: multipart/mixed; boundary="b-1"'],
    body: [
      "--b-1",
      "Content-Type: text/plain; charset=utf-8",
      "",
      "The scan of the map is attached.",
      "--b-1",
      'Content-Type: image/png; name="map.png"',
      'Content-Disposition: attachment; filename="map.png"',
      "Content-Transfer-Encoding: base64",
      "",
      Buffer.from("not really a png, but bytes all the same").toString("base64"),
      "--b-1--",
      "",
    ].join("\n"),
  },
};

// An HTML-only mail whose link and image point at `port` on the loopback address, with a
// script and an svg onload handler that would set page globals if they ever ran.
export function hostileMessage(port) {
  const html = [
    "<p>Before the link. <a href=\"http://127.0.0.1:PORT/link\">Read the full notice</a></p>",
    "<img src=\"http://127.0.0.1:PORT/pixel.png\" alt=\"tracker\">",
    "<img src=\"x\" onerror=\"window.__mailImageHandlerRan = true\">",
    "<script>window.__mailScriptRan = true;</script>",
    "<svg onload=\"window.__mailSvgRan = true\"><circle r=\"4\"></circle></svg>",
    "<div style=\"background:url(http://127.0.0.1:PORT/background.png)\">After the svg.</div>",
  ]
    .join("\n")
    .replaceAll("PORT", String(port));
  return message({
    from: "Notices <notices@hostile.example>",
    to: ["ada@marsh.example"],
    subject: "Urgent notice",
    date: "Sat, 09 Mar 2024 12:00:00 +0000",
    messageId: "<notice@hostile.example>",
    headers: ["Content-Type: text/html; charset=utf-8"],
    body: html,
  });
}

// Malformed files, each with the statuses that may fairly be reported for it and, when
// only one text is right, that text.
const noFrom = "Email has no valid From address. Check the .eml export.";
const unparsable = "Unable to parse this email. Export it again as .eml and retry.";
export function malformedFiles() {
  const garbage = Buffer.alloc(4096);
  for (let i = 0; i < garbage.length; i++) garbage[i] = (i * 151 + 17) % 256;
  return [
    {
      name: "no-from.eml",
      content: message({ to: ["ada@marsh.example"], subject: "Who sent this", body: "Nobody.\n" }),
      errors: [noFrom],
    },
    {
      name: "from-without-at.eml",
      content: message({ from: "Ada <ada.marsh.example>", subject: "No at sign", body: "x\n" }),
      errors: [noFrom],
    },
    {
      name: "empty.eml",
      content: "",
      errors: [noFrom, unparsable],
    },
    {
      name: "garbage.eml",
      content: garbage,
      errors: [noFrom, unparsable],
    },
    {
      // The boundary is declared but never used, and the closing delimiter is missing.
      name: "broken-boundary.eml",
      content: message({
        from: "ada@marsh.example",
        subject: "Broken parts",
        date: "Sun, 10 Mar 2024 09:00:00 +0000",
        headers: ['Content-Type: multipart/mixed; boundary="never-used"'],
        body: "--other\nContent-Type: text/plain\n\nA part under the wrong boundary.\n--other\n",
      }),
      mayImport: true,
    },
    {
      // Broken base64, an unknown charset, a bad encoded word and bytes that are not UTF-8.
      name: "bad-encodings.eml",
      content: Buffer.concat([
        Buffer.from(
          message({
            from: "=?utf-8?B?!!!not-base64?= <ben@reed.example>",
            subject: "=?x-unknown-charset?Q?caf=E9?=",
            date: "not a date at all",
            headers: ["Content-Type: text/plain; charset=x-nowhere", "Content-Transfer-Encoding: base64"],
            body: "@@@@ this is not base64 ****\n",
          }),
        ),
        Buffer.from([0xff, 0xfe, 0xc3, 0x28, 0x0d, 0x0a]),
      ]),
      mayImport: true,
    },
    {
      name: "prose.mbox",
      content: "Dear reader,\nthis is not an archive.\n",
      errors: ["Not a supported mbox archive: missing From separator."],
    },
    {
      name: "blank.mbox",
      content: "\n\n \n",
      errors: ["The mbox archive is empty or invalid."],
    },
  ];
}

// An mbox archive of `count` small messages named "Bulk message {n}", written in pieces.
export function writeBulkMbox(path, count) {
  const fd = openSync(path, "w");
  try {
    let piece = "";
    for (let n = 1; n <= count; n++) {
      const day = String(1 + (n % 28)).padStart(2, "0");
      piece += mbox([
        message({
          from: `Sender ${n % 17} <sender${n % 17}@bulk.example>`,
          to: ["ada@marsh.example"],
          subject: `Bulk message ${n}`,
          date: `${day} Apr 2024 ${String(n % 24).padStart(2, "0")}:00:00 +0000`,
          messageId: `<bulk-${n}@bulk.example>`,
          body: `Line one of message ${n}.\n${"Some filler text for the body. ".repeat(8)}\n`,
        }),
      ]);
      if (piece.length > 1 << 20) {
        writeSync(fd, piece);
        piece = "";
      }
    }
    writeSync(fd, piece);
  } finally {
    closeSync(fd);
  }
  return path;
}

// A file of `size` bytes that begins with `head` and holds no line feed at all.
export function writeUnbrokenFile(path, size, head = "This is not an mbox archive ") {
  const fd = openSync(path, "w");
  try {
    head = Buffer.from(head);
    writeSync(fd, head);
    const block = Buffer.alloc(1 << 20, "x");
    let left = size - head.length;
    while (left > 0) {
      left -= writeSync(fd, block, 0, Math.min(block.length, left));
    }
  } finally {
    closeSync(fd);
  }
  return path;
}
