import { applyInitialTheme, normalizeTheme } from "./theme";

describe("initial theme", () => {
  it.each([
    ["mocha", "mocha"],
    ["frappe", "frappe"],
    ["MOCHA", "qm"],
    ["x';alert(1)//", "qm"],
    [undefined, "qm"],
    [5, "qm"],
  ])("normalizes %s to %s", (input, expected) => {
    expect(normalizeTheme(input)).toBe(expected);
  });

  it("sets data-theme on the document element", () => {
    window.__INITIAL_THEME__ = "latte";
    expect(applyInitialTheme()).toBe("latte");
    expect(document.documentElement.getAttribute("data-theme")).toBe("latte");
    delete window.__INITIAL_THEME__;
  });
});
