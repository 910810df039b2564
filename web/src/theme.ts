// Theme ids the pages know; the native side sets window.__INITIAL_THEME__ before any script runs.
export const THEME_IDS = ["qm", "mocha", "latte", "macchiato", "frappe"] as const;
export type ThemeId = (typeof THEME_IDS)[number];

declare global {
  interface Window {
    __INITIAL_THEME__?: unknown;
  }
}

export function normalizeTheme(value: unknown): ThemeId {
  return (THEME_IDS as readonly unknown[]).includes(value) ? (value as ThemeId) : "qm";
}

// Applies the theme the window was opened with, so the first paint already has the right palette.
export function applyInitialTheme(doc: Document = document, win: Window = window): ThemeId {
  const theme = normalizeTheme(win.__INITIAL_THEME__);
  doc.documentElement.setAttribute("data-theme", theme);
  return theme;
}

// The palette follows this attribute alone; an id the style sheet does not know shows the default.
export function applyTheme(theme: string, doc: Document = document): void {
  doc.documentElement.setAttribute("data-theme", theme);
}
