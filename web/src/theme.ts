// The theme ids the style sheet has palettes for. The page shells apply the window's initial
// theme (window.__INITIAL_THEME__) before any module runs; later changes go through applyTheme.
export const THEME_IDS = ["qm", "mocha", "latte", "macchiato", "frappe"] as const;
export type ThemeId = (typeof THEME_IDS)[number];

// The palette follows this attribute alone; an id the style sheet does not know shows the default.
export function applyTheme(theme: string, doc: Document = document): void {
  doc.documentElement.setAttribute("data-theme", theme);
}
