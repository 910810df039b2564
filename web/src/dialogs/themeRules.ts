// The header's theme button: the theme it switches to and the icon it shows.

const DARK_THEMES = new Set(["mocha", "macchiato", "frappe"]);

// The theme the header's button switches to.
export function nextTheme(theme: string): string {
  return theme === "qm" ? "mocha" : "qm";
}

// Dark palettes show the sun (switch to light), the others the moon.
export function isDarkTheme(theme: string): boolean {
  return DARK_THEMES.has(theme);
}
