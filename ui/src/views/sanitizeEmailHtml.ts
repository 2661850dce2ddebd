// Cleans an e-mail's HTML body before it is put into the page: only plain text structure
// survives; no links, images, forms, styles or remote content, and no effective attribute.

import DOMPurify from "dompurify";

const ALLOWED_TAGS = [
  "p", "br", "div", "span", "strong", "b", "em", "i", "u", "ul", "ol", "li", "blockquote",
  "pre", "code", "table", "tbody", "thead", "tr", "th", "td", "h1", "h2", "h3", "hr",
];

// The sanitizer already drops scripts, styles, frames, media, templates, titles, svg and
// math together with their content; objects and embeds hold fallback documents, not text.
const ADD_FORBID_CONTENTS = ["object", "embed", "frame", "frameset"];

export function sanitizeEmailHtml(html: string): string {
  // Without a document to parse in, DOMPurify hands its input back unchanged; show nothing
  // rather than raw mail markup.
  if (!DOMPurify.isSupported) return "";
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR: [],
    ADD_FORBID_CONTENTS,
    KEEP_CONTENT: true,
  });
}
