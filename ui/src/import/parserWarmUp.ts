// A fresh worker parses its first message about three times slower than the ones after it:
// the script engine compiles the parser's code, its regular expressions and its decoders
// the first time each is used. A worker started ahead of its file parses this built-in
// message while it waits, so that its file meets a parser already compiled. The message
// takes the paths real mail takes: encoded words in the headers, an address list, nested
// multipart bodies, quoted-printable text, HTML and a base64 attachment.

import type { EmlWorkerRequest } from "./emlParser";

const WARM_UP_LINES = [
  'From: "Anna Berg" <anna.berg@example.com>',
  "To: Bo Lind <bo.lind@example.org>, =?UTF-8?Q?Caf=C3=A9_Moreau?= <cy@example.net>",
  "Cc: dee.okafor@example.com",
  "Subject: =?UTF-8?B?w6l0YXQ=?= of the estate",
  "Date: Mon, 1 Jan 2024 10:00:00 +0100",
  "Message-ID: <warm-up@example.com>",
  "In-Reply-To: <before@example.com>",
  "References: <first@example.com> <before@example.com>",
  "MIME-Version: 1.0",
  'Content-Type: multipart/mixed; boundary="outer"',
  "",
  "--outer",
  'Content-Type: multipart/alternative; boundary="inner"',
  "",
  "--inner",
  "Content-Type: text/plain; charset=utf-8",
  "Content-Transfer-Encoding: quoted-printable",
  "",
  "The valuation was agreed at the caf=C3=A9; the survey report is attached.",
  "--inner",
  "Content-Type: text/html; charset=utf-8",
  "",
  "<html><body><p>The valuation was agreed &amp; the report is attached.</p></body></html>",
  "--inner--",
  "--outer",
  'Content-Type: application/pdf; name="report.pdf"',
  'Content-Disposition: attachment; filename="report.pdf"',
  "Content-Transfer-Encoding: base64",
  "",
  "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFI+PgpzdHJlYW0K",
  "--outer--",
  "",
];

/** The request a worker answers for itself before its file comes; the answer is dropped. */
export function warmUpRequest(): EmlWorkerRequest {
  return {
    id: "warm-up",
    file: { name: "warm-up.eml", bytes: new TextEncoder().encode(WARM_UP_LINES.join("\r\n")) },
  };
}
