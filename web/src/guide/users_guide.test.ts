import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { renderGuideMarkdown } from "./markdown";

// The guide the program ships, read from the repository.
const guideText = readFileSync(resolve(__dirname, "../../../users_guide/users_guide.md"), "utf8");

describe("the users' guide text", () => {
  const container = document.createElement("div");
  container.innerHTML = renderGuideMarkdown(guideText);

  it("is written in the renderer's subset: no markup shows as typed", () => {
    const shown = container.textContent ?? "";
    expect(shown).not.toContain("[Picture not found");
    expect(container.querySelector("figure.guide-figure img.guide-image")?.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    expect(shown).not.toMatch(/\*\*|`|<!--|-->/);
    for (const p of container.querySelectorAll("p")) {
      expect(p.textContent).not.toMatch(/^\s*(\||#|- |\d+\.\S)/);
    }
  });

  it("covers every topic a reader needs", () => {
    const headings = [...container.querySelectorAll("h1, h2, h3")].map((h) => h.textContent);
    expect(headings).toEqual(
      expect.arrayContaining([
        "Opening audiobooks",
        "Playing and seeking",
        "Chapters",
        "Corrections and comments",
        "Searching",
        "Editing text",
        "Exporting your corrections",
        "Sharing corrections with another reviewer",
        "Preferences",
        "Keyboard shortcuts",
        "Where your data is kept",
      ]),
    );
    expect(container.querySelectorAll("table").length).toBeGreaterThanOrEqual(4);
  });
});
