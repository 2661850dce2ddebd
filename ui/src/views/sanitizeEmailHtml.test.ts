// @vitest-environment jsdom
import { sanitizeEmailHtml } from "./sanitizeEmailHtml";

const ALLOWED = new Set([
  "P", "BR", "DIV", "SPAN", "STRONG", "B", "EM", "I", "U", "UL", "OL", "LI", "BLOCKQUOTE",
  "PRE", "CODE", "TABLE", "TBODY", "THEAD", "TR", "TH", "TD", "H1", "H2", "H3", "HR",
]);

/** What the page would hold after putting the cleaned text into it as markup. */
function shown(html: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = sanitizeEmailHtml(html);
  return host;
}

/** Every element is allowed and carries no attribute other than inert data- and aria- ones. */
function expectInert(host: HTMLElement): void {
  for (const element of host.querySelectorAll("*")) {
    expect(ALLOWED.has(element.tagName), element.outerHTML).toBe(true);
    for (const attribute of element.attributes) {
      expect(attribute.name, element.outerHTML).toMatch(/^(data|aria)-/);
    }
  }
  expect(host.innerHTML).not.toMatch(/<(img|script|style|svg|math|iframe|a)\b/i);
}

describe("sanitizeEmailHtml", () => {
  const exact: [string, string, string][] = [
    [
      "a link keeps only its text",
      '<p>See <a href="https://example.com/x">the site</a></p>',
      "<p>See the site</p>",
    ],
    ["a javascript link keeps only its text", '<a href="javascript:alert(1)">click</a>', "click"],
    [
      "an image is gone",
      '<p>Logo <img src="http://127.0.0.1:9/x.png" alt="logo"></p>',
      "<p>Logo </p>",
    ],
    [
      "a script goes with its content",
      "<div>Before<script>window.pwned = 1</script>After</div>",
      "<div>BeforeAfter</div>",
    ],
    ["a style goes with its content", "<style>p { color: red }</style><p>Kept</p>", "<p>Kept</p>"],
    [
      "event handlers, styles, classes and ids are gone",
      '<p onclick="alert(1)" style="color:red" class="x" id="y">Hi</p>',
      "<p>Hi</p>",
    ],
    [
      "a background image in a style is gone",
      '<div style="background:url(http://127.0.0.1/x)">x</div>',
      "<div>x</div>",
    ],
    [
      "an svg with onload goes with its content",
      '<svg onload="alert(1)"><circle r="5"/><text>t</text></svg><p>x</p>',
      "<p>x</p>",
    ],
    [
      "a table keeps its head, rows and cells but no attributes",
      '<table border="1" width="100%" bgcolor="red" cellpadding="4"><thead><tr><th style="color:blue">Item</th></tr></thead><tbody><tr><td width="50" align="right">Cost</td></tr></tbody></table>',
      "<table><thead><tr><th>Item</th></tr></thead><tbody><tr><td>Cost</td></tr></tbody></table>",
    ],
    [
      "a form keeps only its text",
      '<form action="http://127.0.0.1/"><input name="q"><button>Go</button></form>',
      "Go",
    ],
    [
      "an unknown element keeps its text and allowed children",
      "<custom-tag>keep <b>me</b></custom-tag>",
      "keep <b>me</b>",
    ],
    [
      "frames and embedded documents go with their content",
      '<iframe srcdoc="<p>x</p>">inside</iframe><object data="x.swf">fallback <b>text</b></object><embed src="x"><p>x</p>',
      "<p>x</p>",
    ],
    [
      "media, templates and titles go with their content",
      "<title>T</title><template><p>t</p></template><audio><source src=x>a</audio><video>v</video><p>x</p>",
      "<p>x</p>",
    ],
    ["comments are dropped", "<p>a<!-- <img src=x onerror=alert(1)> -->b</p>", "<p>ab</p>"],
    [
      "inert data- and aria- attributes stay",
      '<p data-note="1" aria-label="note">t</p>',
      '<p data-note="1" aria-label="note">t</p>',
    ],
  ];

  test.each(exact)("%s", (_name, input, expected) => {
    expect(sanitizeEmailHtml(input)).toBe(expected);
    expectInert(shown(input));
  });

  const mutationShaped: [string, string][] = [
    ["svg breakout into a style", "<svg><p><style><img src=x onerror=alert(1)>"],
    [
      "math breakout through mglyph",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
    ],
    [
      "noscript closing inside an attribute",
      '<noscript><p title="</noscript><img src=x onerror=alert(1)>">',
    ],
    [
      "comment closing inside an attribute",
      '<p title="--><img src=x onerror=alert(1)>"><!--</p>-->',
    ],
    [
      "nested forms",
      "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
    ],
    ["svg title breakout", "<svg></p><title><a id='</title><img src=x onerror=alert(1)>'>"],
    [
      "template in a table",
      "<table><template><style></style><img src=x onerror=alert(1)></template></table>",
    ],
    ["an upper-case script", "<SCRIPT SRC=http://127.0.0.1/x.js></SCRIPT><p>x</p>"],
  ];

  test.each(mutationShaped)("%s stays inert, also when cleaned again", (_name, input) => {
    const once = shown(input);
    expectInert(once);
    expect(sanitizeEmailHtml(once.innerHTML)).toBe(once.innerHTML);
  });
});
