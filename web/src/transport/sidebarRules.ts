// Layout rules of the sidebar: its width limits and how the splitter shares the height.

export const SIDEBAR_DEFAULT_WIDTH = 320;
export const SIDEBAR_MIN_WIDTH = 180;
export const SIDEBAR_MAX_WIDTH = 560;
export const PANEL_MIN_HEIGHT = 80;
export const SIDEBAR_FOLDED_WIDTH = 36;

export function clampSidebarWidth(width: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width));
}

export interface PanelWeights {
  topWeight: number;
  chapterWeight: number;
}

// Weights after the splitter moved `dy` pixels from where it was pressed.
export function splitterWeights(startTop: number, startLower: number, dy: number): PanelWeights {
  const top = Math.max(PANEL_MIN_HEIGHT, startTop + dy);
  const lower = Math.max(PANEL_MIN_HEIGHT, startLower - dy);
  return { topWeight: top / (top + lower), chapterWeight: lower / (top + lower) };
}

// The file type badge: what follows the last ".", upper-cased; the whole name without one.
export function formatBadge(filename: string): string {
  const dot = filename.lastIndexOf(".");
  return (dot < 0 ? filename : filename.slice(dot + 1)).toUpperCase();
}
