import { escapeHtml, renderGuideInline, renderGuideMarkdown, renderGuidePicture, resolveGuideImage } from "./markdown";

describe("renderGuideMarkdown", () => {
  it.each([
    ["a heading of each level", "# One\n###### Six", "<h1>One</h1><h6>Six</h6>"],
    ["seven number signs are text", "####### word", "<p>####### word</p>"],
    ["a number sign without a space is text", "#word", "<p>#word</p>"],
    ["an indented heading is text", "  # word", "<p>  # word</p>"],
    ["spaces after the number signs are dropped", "##   Title  ", "<h2>Title</h2>"],
    ["carriage returns are dropped", "# T\r\nline one\r\nline two\r\n", "<h1>T</h1><p>line one line two</p>"],
    ["a blank line ends a paragraph", "a\n\nb", "<p>a</p><p>b</p>"],
    ["a one-line comment hides only itself", "a\n<!-- note -->\nb", "<p>a b</p>"],
    ["a comment between text lines keeps one paragraph", "a\n  <!-- x\ny -->\nb", "<p>a b</p>"],
    ["an unclosed comment hides the rest", "a\n<!-- x\n# gone\nstill gone", "<p>a</p>"],
    ["a rule", "a\n ---- \nb", "<p>a</p><hr><p>b</p>"],
    ["two hyphens are text", "--", "<p>--</p>"],
    ["a hyphen bullet is text", "- item", "<p>- item</p>"],
    ["bullets", "* one\n* two", "<ul><li>one</li><li>two</li></ul>"],
    ["an indented bullet ends the list", "* one\n  * two", "<ul><li>one</li></ul><p>  * two</p>"],
    [
      "a bullet then a numbered item switch lists",
      "* a\n1. b",
      "<ul><li>a</li></ul><ol><li>b</li></ol>",
    ],
    ["numbers are not kept", "3. c\n7. d", "<ol><li>c</li><li>d</li></ol>"],
    ["text after a list closes it", "* a\ntext", "<ul><li>a</li></ul><p>text</p>"],
    ["a list item closes a paragraph", "text\n* a", "<p>text</p><ul><li>a</li></ul>"],
    [
      "a table",
      "| A | B |\n|:--|--:|\n| 1 | *x* |\n|2|\nafter",
      "<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td><td><em>x</em></td></tr>" +
        "<tr><td>2</td></tr></tbody></table><p>after</p>",
    ],
    [
      "a table without body rows",
      "| A |\n| --- |",
      "<table><thead><tr><th>A</th></tr></thead><tbody></tbody></table>",
    ],
    ["a pipe line without a delimiter row is text", "| A |\n| B |", "<p>| A | | B |</p>"],
    [
      "a table with carriage returns",
      "| A |\r\n|---|\r\n| b |\r\n",
      "<table><thead><tr><th>A</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>",
    ],
    [
      "a missing block picture",
      "![Alt](./images/My%20Shot.png)",
      '<figure class="guide-figure"><span class="guide-missing">[Picture not found: ./images/My%20Shot.png]</span></figure>',
    ],
    [
      "a script tag shows literally",
      "<script>alert('x')</script>",
      "<p>&lt;script&gt;alert('x')&lt;/script&gt;</p>",
    ],
    [
      "a tag in a heading shows literally",
      '# <img src=x onerror="alert(1)">',
      "<h1>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;</h1>",
    ],
    ["an ampersand shows literally", "Tom & Jerry &amp; co", "<p>Tom &amp; Jerry &amp;amp; co</p>"],
    ["a link stays as typed", "[site](https://example.invalid)", "<p>[site](https://example.invalid)</p>"],
    ["an empty text", "", ""],
  ])("%s", (_name, input, expected) => {
    expect(renderGuideMarkdown(input)).toBe(expected);
  });

  it("never lets guide text add an element or attribute of its own", () => {
    const hostile = [
      "<script>document.title='owned'</script>",
      '![x" onerror="alert(1)](y.png)',
      '| <b onclick="x">cell</b> |\n|---|\n| <iframe src="javascript:x"> |',
      "* <a href='javascript:x'>link</a>",
      "`<style>body{display:none}</style>`",
      "<!-- -->\n<svg onload=alert(1)>",
    ].join("\n");
    const container = document.createElement("div");
    container.innerHTML = renderGuideMarkdown(hostile);
    const tags = new Set([...container.querySelectorAll("*")].map((e) => e.tagName.toLowerCase()));
    for (const tag of tags) expect(["p", "figure", "span", "table", "thead", "tbody", "tr", "th", "td", "ul", "li", "code"]).toContain(tag);
    for (const el of container.querySelectorAll("*")) {
      for (const attr of el.getAttributeNames()) expect(attr).toBe("class");
    }
    expect(container.textContent).toContain("<script>document.title='owned'</script>");
  });
});

describe("renderGuideInline", () => {
  it.each([
    ["code", "use `Ctrl+O` now", "use <code>Ctrl+O</code> now"],
    ["strong before emphasis", "**bold** and *it*", "<strong>bold</strong> and <em>it</em>"],
    ["emphasis inside code", "`a *b* c`", "<code>a <em>b</em> c</code>"],
    ["strong is shortest", "**a** b **c**", "<strong>a</strong> b <strong>c</strong>"],
    ["an unclosed strong is two emphasis marks", "**open", "**open"],
    ["underscores stay", "_not emphasis_", "_not emphasis_"],
    ["a quotation line stays", "> quoted", "&gt; quoted"],
  ])("%s", (_name, input, expected) => {
    expect(renderGuideInline(input)).toBe(expected);
  });

  it("keeps a strong pair split over two lines apart", () => {
    expect(renderGuideMarkdown("**start\nend**")).toBe("<p>**start end**</p>");
  });

  it("shows a missing inline picture with the path as written", () => {
    expect(renderGuideInline("see ![icon](images/a&b.png) here")).toBe(
      'see <span class="guide-missing">[Picture not found: images/a&amp;b.png]</span> here',
    );
  });
});

describe("escapeHtml", () => {
  it("escapes the four characters and nothing else", () => {
    expect(escapeHtml(`<a href="x">&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;");
  });
});

describe("pictures", () => {
  const pictures = {
    "../../users_guide/images/My Shot.png": "data:image/png;base64,AAA",
    "../../users_guide/images/main@2x.PNG": "data:image/png;base64,BBB",
    "../../users_guide/images/a&b.png": 'data:x,"q"',
  };

  it.each([
    ["./images/My%20Shot.png", "data:image/png;base64,AAA"],
    ["/images/My Shot.png", "data:image/png;base64,AAA"],
    ["  My%20Shot.png ", "data:image/png;base64,AAA"],
    ["images/images/My Shot.png", undefined],
    ["./My%ZZShot.png", undefined],
    ["constructor", undefined],
    ["../../users_guide/images/My Shot.png", undefined],
  ])("resolves %j", (path, expected) => {
    expect(resolveGuideImage(path, pictures)).toBe(expected);
  });

  it("writes a found picture with its alternative text as title and the retina mark", () => {
    expect(renderGuidePicture("Main &amp; more", "main@2x.PNG", "guide-image", pictures)).toBe(
      '<img class="guide-image" src="data:image/png;base64,BBB" alt="Main &amp; more" title="Main &amp; more" data-retina>',
    );
  });

  it("looks an escaped path up unescaped and escapes the address it writes", () => {
    expect(renderGuidePicture("x", "a&amp;b.png", "guide-inline-image", pictures)).toBe(
      '<img class="guide-inline-image" src="data:x,&quot;q&quot;" alt="x" title="x">',
    );
  });
});
