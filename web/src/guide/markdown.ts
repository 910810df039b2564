// The users' guide's own Markdown renderer for the small subset the guide is written in:
// headings, comments, pictures, rules, pipe tables, bullet and numbered lists, paragraphs,
// inline code, strong and emphasis. Every line is escaped before any markup is added, so no
// guide text can bring elements or attributes of its own; links and raw HTML stay as typed.

import { guidePictures } from "./pictures";

const PICTURE_KEY_PREFIX = "../../users_guide/images/";

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// The address of a picture the guide names, or undefined when the build holds no such picture.
export function resolveGuideImage(
  path: string,
  pictures: Readonly<Record<string, string>> = guidePictures,
): string | undefined {
  let name = path.trim();
  if (name.startsWith("./")) name = name.slice(2);
  else if (name.startsWith("/")) name = name.slice(1);
  if (name.startsWith("images/")) name = name.slice("images/".length);
  try {
    name = decodeURIComponent(name);
  } catch {
    // Not valid percent-encoding: the name is looked up as written.
  }
  const key = PICTURE_KEY_PREFIX + name;
  return Object.prototype.hasOwnProperty.call(pictures, key) ? pictures[key] : undefined;
}

// `alt` and `path` arrive escaped; the address is the build's own, escaped here all the same.
export function renderGuidePicture(
  alt: string,
  path: string,
  className: string,
  pictures: Readonly<Record<string, string>> = guidePictures,
): string {
  const lookup = path.replace(/&amp;/g, "&").replace(/&quot;/g, '"');
  const address = resolveGuideImage(lookup, pictures);
  if (address === undefined) return `<span class="guide-missing">[Picture not found: ${path}]</span>`;
  const retina = /@2x\.[a-z]+$/i.test(lookup) ? " data-retina" : "";
  return `<img class="${className}" src="${escapeHtml(address)}" alt="${alt}" title="${alt}"${retina}>`;
}

const INLINE_PICTURE = /!\[([^\]]*)\]\(([^)]+)\)/g;

export function renderGuideInline(line: string): string {
  return escapeHtml(line)
    .replace(INLINE_PICTURE, (_m, alt: string, path: string) => renderGuidePicture(alt, path, "guide-inline-image"))
    .replace(/`(.+?)`/g, "<code>$1</code>")
    .replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>")
    .replace(/\*(.+?)\*/g, "<em>$1</em>");
}

const HEADING = /^(#{1,6}) (.*)$/;
const BLOCK_PICTURE = /^!\[([^\]]*)\]\(([^)]+)\)$/;
const RULE = /^-{3,}$/;
const TABLE_ROW = /^\s*\|/;
const DELIMITER_ROW = /^\s*\|[\s:|-]+\|\s*$/;
const NUMBERED = /^\d+\. /;

function tableCells(line: string): string[] {
  let inner = line.trim();
  if (inner.startsWith("|")) inner = inner.slice(1);
  if (inner.endsWith("|")) inner = inner.slice(0, -1);
  return inner.split("|").map((cell) => cell.trim());
}

function tableRow(line: string, cellTag: "th" | "td"): string {
  const cells = tableCells(line).map((cell) => `<${cellTag}>${renderGuideInline(cell)}</${cellTag}>`);
  return `<tr>${cells.join("")}</tr>`;
}

export function renderGuideMarkdown(text: string): string {
  const lines = text.split("\n");
  const out: string[] = [];
  let paragraphOpen = false;
  let list: "ul" | "ol" | null = null;

  const closeParagraph = () => {
    if (paragraphOpen) out.push("</p>");
    paragraphOpen = false;
  };
  const closeList = () => {
    if (list) out.push(`</${list}>`);
    list = null;
  };
  const openList = (kind: "ul" | "ol") => {
    if (list === kind) return;
    closeList();
    out.push(`<${kind}>`);
    list = kind;
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trimEnd();
    const trimmed = line.trim();

    const heading = HEADING.exec(line);
    if (heading) {
      closeParagraph();
      closeList();
      const level = heading[1].length;
      out.push(`<h${level}>${renderGuideInline(heading[2].trimStart())}</h${level}>`);
      continue;
    }

    if (line.trimStart().startsWith("<!--")) {
      // Skip up to and including the line that closes the comment (this one counted).
      while (i < lines.length && !lines[i].includes("-->")) i++;
      continue;
    }

    const picture = BLOCK_PICTURE.exec(trimmed);
    if (picture) {
      closeParagraph();
      closeList();
      const figure = renderGuidePicture(escapeHtml(picture[1]), escapeHtml(picture[2]), "guide-image");
      out.push(`<figure class="guide-figure">${figure}</figure>`);
      continue;
    }

    if (RULE.test(trimmed)) {
      closeParagraph();
      closeList();
      out.push("<hr>");
      continue;
    }

    if (TABLE_ROW.test(line) && i + 1 < lines.length && DELIMITER_ROW.test(lines[i + 1])) {
      closeParagraph();
      closeList();
      const body: string[] = [];
      let next = i + 2;
      while (next < lines.length && TABLE_ROW.test(lines[next])) {
        body.push(tableRow(lines[next].trimEnd(), "td"));
        next++;
      }
      out.push(`<table><thead>${tableRow(line, "th")}</thead><tbody>${body.join("")}</tbody></table>`);
      i = next - 1;
      continue;
    }

    if (line.startsWith("* ")) {
      closeParagraph();
      openList("ul");
      out.push(`<li>${renderGuideInline(line.slice(2))}</li>`);
      continue;
    }

    const numbered = NUMBERED.exec(line);
    if (numbered) {
      closeParagraph();
      openList("ol");
      out.push(`<li>${renderGuideInline(line.slice(numbered[0].length))}</li>`);
      continue;
    }

    if (trimmed === "") {
      closeParagraph();
      closeList();
      continue;
    }

    closeList();
    if (paragraphOpen) out.push(" ");
    else out.push("<p>");
    paragraphOpen = true;
    out.push(renderGuideInline(line));
  }

  closeParagraph();
  closeList();
  return out.join("");
}
