import { describe, expect, it } from "vitest";
import { isDarkTheme, nextTheme } from "./themeRules";

describe("theme button", () => {
  it.each([
    ["qm", "mocha", false],
    ["mocha", "qm", true],
    ["latte", "qm", false],
    ["macchiato", "qm", true],
    ["frappe", "qm", true],
    ["", "qm", false],
  ])("on %j switches to %s (dark: %s)", (theme, next, dark) => {
    expect(nextTheme(theme)).toBe(next);
    expect(isDarkTheme(theme)).toBe(dark);
  });
});
