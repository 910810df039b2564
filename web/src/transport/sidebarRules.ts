// Layout rules of the sidebar: its width limits, how the splitter shares the height, and the
// splitters' keys.

export const SIDEBAR_DEFAULT_WIDTH = 320;
export const SIDEBAR_MIN_WIDTH = 180;
export const SIDEBAR_MAX_WIDTH = 560;
export const PANEL_MIN_HEIGHT = 80;
export const SIDEBAR_FOLDED_WIDTH = 36;

export function clampSidebarWidth(width: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width));
}

// The width the main column needs beside the sidebar for its controls to fit at any text size.
export const MAIN_COLUMN_MIN_WIDTH = 320;

// The sidebar's width as drawn in a page `room` pixels wide: the listener's width while the main
// column keeps the width it needs, narrower down to the least width, and null below that (the
// sidebar then folds). The listener's own width is kept for when the room comes back.
export function sidebarWidthIn(room: number, chosen: number): number | null {
  const most = room - MAIN_COLUMN_MIN_WIDTH;
  if (chosen <= most) return chosen;
  return most >= SIDEBAR_MIN_WIDTH ? most : null;
}

// The widest the sidebar can be drawn in a page `room` pixels wide: beside the main column, or
// over it where there is no room beside it.
export function sidebarMostWidthIn(room: number): number {
  const beside = room - MAIN_COLUMN_MIN_WIDTH;
  return Math.min(SIDEBAR_MAX_WIDTH, beside >= SIDEBAR_MIN_WIDTH ? beside : room);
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

// The range of the book list's share of the two panels' height, in percent, that the splitter
// keeps: each panel keeps PANEL_MIN_HEIGHT. Unmeasured (0), the whole range.
export function splitterRange(panelsHeight: number): { min: number; max: number } {
  if (panelsHeight <= 0) return { min: 0, max: 100 };
  const min = Math.min(50, Math.round((100 * PANEL_MIN_HEIGHT) / panelsHeight));
  return { min, max: 100 - min };
}

// How far one arrow key moves a splitter, in pixels.
export const SPLITTER_KEY_STEP = 16;

// A window splitter's keys: the arrows along its axis move it by `step` within [min, max], Home
// and End take it to the limits; null for every other key. A vertical splitter (between side by
// side panels) moves with Left and Right, a horizontal one with Up and Down.
export function splitterKey(
  key: string,
  orientation: "vertical" | "horizontal",
  value: number,
  min: number,
  max: number,
  step: number,
): number | null {
  const [less, more] = orientation === "vertical" ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
  const clamp = (v: number) => Math.min(max, Math.max(min, v));
  if (key === less) return clamp(value - step);
  if (key === more) return clamp(value + step);
  if (key === "Home") return min;
  if (key === "End") return max;
  return null;
}

// The file type badge: what follows the last ".", upper-cased; the whole name without one.
export function formatBadge(filename: string): string {
  const dot = filename.lastIndexOf(".");
  return (dot < 0 ? filename : filename.slice(dot + 1)).toUpperCase();
}
