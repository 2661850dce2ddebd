// Writes a deterministic mbox archive of made-up but real-shaped mail for the import
// benchmark: plain messages, multipart/alternative ones with an HTML part, and
// multipart/mixed ones that add a base64 attachment; each message 2 to 20 KB. Answers the
// byte range of every message as the mbox splitter yields it, so the benchmark can hand
// the very same bytes to the parser alone.
import { closeSync, openSync, writeSync } from "node:fs";

// mulberry32: small, fast and the same on every machine.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = (
  "the valuation of the estate was agreed after the meeting with counsel and the survey " +
  "report is attached please confirm the dates for completion we have received your letter " +
  "regarding the transfer of the property and the outstanding invoices will be settled " +
  "before the end of the month kind regards thank you for the update the bank requires " +
  "a certified copy of the probate the executor asked whether the furniture can be sold " +
  "separately grüße naïve café façade résumé"
).split(" ");
const NAMES = ["Anna Berg", "Bo Lind", "Cy Moreau", "Dee Okafor", "Ezra Holm", "Fay Quist", "Gus Ward", "Hana Sato"];
const DOMAINS = ["example.com", "example.org", "law.example.net", "bank.example"];
const DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

const pad = (n, width = 2) => String(n).padStart(width, "0");

function rfc2822(date, offsetMinutes) {
  const local = new Date(date.getTime() + offsetMinutes * 60_000);
  const sign = offsetMinutes < 0 ? "-" : "+";
  const off = Math.abs(offsetMinutes);
  return (
    `${DAYS[local.getUTCDay()]}, ${local.getUTCDate()} ${MONTHS[local.getUTCMonth()]} ${local.getUTCFullYear()} ` +
    `${pad(local.getUTCHours())}:${pad(local.getUTCMinutes())}:${pad(local.getUTCSeconds())} ` +
    `${sign}${pad(Math.floor(off / 60))}${pad(off % 60)}`
  );
}

function asctime(date) {
  return (
    `${DAYS[date.getUTCDay()]} ${MONTHS[date.getUTCMonth()]} ${String(date.getUTCDate()).padStart(2, " ")} ` +
    `${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}:${pad(date.getUTCSeconds())} ${date.getUTCFullYear()}`
  );
}

/** Writes `count` messages to `path`; answers the corpus's figures and message ranges. */
export function writeMbox(path, { count = 10_000, seed = 0x5eed } = {}) {
  const next = random(seed);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const person = () => {
    const name = pick(NAMES);
    const local = name.toLowerCase().replace(" ", ".");
    return { name, address: `${local}@${pick(DOMAINS)}` };
  };
  // Lines of words, never starting with "From " (the words hold no "From").
  const text = (bytes) => {
    const lines = [];
    let size = 0;
    while (size < bytes) {
      let line = pick(WORDS);
      while (line.length < 60 + next() * 12) line += ` ${pick(WORDS)}`;
      if (next() < 0.08) line = "";
      lines.push(line);
      size += Buffer.byteLength(line) + 1;
    }
    return lines.join("\n");
  };
  const html = (plain) =>
    "<html><body>" +
    plain
      .split("\n\n")
      .map((para) => `<p>${para.replace(/\n/g, " ")}</p>`)
      .join("\n") +
    "\n</body></html>";
  const base64Lines = (bytes) => {
    const raw = Buffer.alloc(bytes);
    for (let i = 0; i < bytes; i++) raw[i] = Math.floor(next() * 256);
    return raw.toString("base64").replace(/.{76}/g, "$&\n").replace(/\n$/, "");
  };

  const fd = openSync(path, "w");
  const ranges = [];
  const kinds = { plain: 0, alternative: 0, attachment: 0 };
  let offset = 0;
  let smallest = Infinity;
  let largest = 0;
  const base = Date.UTC(2019, 0, 1);
  try {
    for (let i = 1; i <= count; i++) {
      const from = person();
      const to = Array.from({ length: 1 + Math.floor(next() * 3) }, person);
      const cc = next() < 0.3 ? [person()] : [];
      const date = new Date(base + Math.floor(next() * 6 * 365 * 86_400) * 1000);
      const offsetMinutes = pick([0, 60, 120, -300, 330]);
      const target = 2300 + Math.floor(next() * (20000 - 2300));
      const roll = next();
      const kind = roll < 0.5 ? "plain" : roll < 0.75 ? "alternative" : "attachment";
      kinds[kind]++;
      const reply = next() < 0.4;
      const topic = `${pick(["Valuation", "Completion", "Probate", "Invoices", "Survey"])} ${1 + (i % 97)}`;
      const subject = next() < 0.1 ? `=?UTF-8?B?${Buffer.from(`Grüße: ${topic}`).toString("base64")}?=` : `${reply ? "Re: " : ""}${topic}`;
      const headers = [
        `From: ${from.name} <${from.address}>`,
        `To: ${to.map((p) => `${p.name} <${p.address}>`).join(", ")}`,
        ...(cc.length ? [`Cc: ${cc.map((p) => p.address).join(", ")}`] : []),
        `Subject: ${subject}`,
        `Date: ${rfc2822(date, offsetMinutes)}`,
        `Message-ID: <bench-${i}-${seed}@quillmarsh.test>`,
        ...(reply ? [`In-Reply-To: <bench-${i - 1}-${seed}@quillmarsh.test>`, `References: <bench-${i - 1}-${seed}@quillmarsh.test>`] : []),
        "MIME-Version: 1.0",
      ];
      const headerBytes = Buffer.byteLength(headers.join("\n")) + 200;
      const room = Math.max(256, target - headerBytes);
      let body;
      if (kind === "plain") {
        headers.push("Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit");
        body = text(room);
      } else {
        const boundary = `=_bench_${i}_alt`;
        const plainShare = kind === "alternative" ? room * 0.45 : room * 0.25;
        const plain = text(plainShare);
        const alternative = [
          `--${boundary}`,
          "Content-Type: text/plain; charset=utf-8",
          "Content-Transfer-Encoding: 8bit",
          "",
          plain,
          `--${boundary}`,
          "Content-Type: text/html; charset=utf-8",
          "Content-Transfer-Encoding: 8bit",
          "",
          html(plain),
          `--${boundary}--`,
        ].join("\n");
        if (kind === "alternative") {
          headers.push(`Content-Type: multipart/alternative; boundary="${boundary}"`);
          body = alternative;
        } else {
          const mixed = `=_bench_${i}_mixed`;
          const encoded = base64Lines(Math.floor((room - Buffer.byteLength(alternative)) * 0.74));
          headers.push(`Content-Type: multipart/mixed; boundary="${mixed}"`);
          body = [
            `--${mixed}`,
            `Content-Type: multipart/alternative; boundary="${boundary}"`,
            "",
            alternative,
            `--${mixed}`,
            `Content-Type: application/pdf; name="survey-${i}.pdf"`,
            `Content-Disposition: attachment; filename="survey-${i}.pdf"`,
            "Content-Transfer-Encoding: base64",
            "",
            encoded,
            `--${mixed}--`,
          ].join("\n");
        }
      }
      const separator = Buffer.from(`From ${from.address} ${asctime(date)}\n`);
      // The message's blank last line belongs to it, as the splitter hands it over.
      const message = Buffer.from(`${headers.join("\n")}\n\n${body}\n\n`);
      writeSync(fd, separator);
      offset += separator.length;
      writeSync(fd, message);
      ranges.push([offset, offset + message.length]);
      offset += message.length;
      smallest = Math.min(smallest, message.length);
      largest = Math.max(largest, message.length);
    }
  } finally {
    closeSync(fd);
  }
  return { path, bytes: offset, count, kinds, smallest, largest, ranges };
}
