// The Preferences dialog's tables and its field rules, kept apart from the markup.
import { leadingNumber } from "../lib/time";
import type { AppPreferences, ThemeId } from "../lib/types";

export interface ThemeCard {
  id: ThemeId;
  name: string;
  description: string;
  colors: readonly string[];
}

// Display order; the ids are the style sheet's palettes.
export const THEMES: readonly ThemeCard[] = [
  { id: "qm", name: "QM Theme (Default)", description: "Floral White & Burgundy", colors: ["#8B3234", "#FFFAF0", "#261B14"] },
  { id: "mocha", name: "Catppuccin Mocha", description: "Deep Dark", colors: ["#1e1e2e", "#89b4fa", "#cdd6f4"] },
  { id: "latte", name: "Catppuccin Latte", description: "Crisp Light", colors: ["#eff1f5", "#1e66f5", "#4c4f69"] },
  { id: "macchiato", name: "Catppuccin Macchiato", description: "Medium Dark", colors: ["#24273a", "#8aadf4", "#cad3f5"] },
  { id: "frappe", name: "Catppuccin Frappé", description: "Soft Muted Dark", colors: ["#303446", "#8caaee", "#c6d0f5"] },
];

export const VU_RANGES_DB: readonly number[] = [120, 96, 72, 60, 48, 24];

export const PEAK_MODES: readonly { id: string; label: string }[] = [
  { id: "both", label: "Dynamic & Static" },
  { id: "dynamic", label: "Dynamic Only" },
  { id: "static", label: "Static Only" },
  { id: "none", label: "Levels Only" },
];

export const DEFAULT_YELLOW_DB = -12;
export const DEFAULT_RED_DB = -3;
export const DEFAULT_SEEK_BACKWARD_SEC = 5;
export const DEFAULT_SEEK_FORWARD_SEC = 10;

// Stored records may lack newer fields or carry zero and empty values; these are what the dialog shows.
export const rangeOf = (p: Partial<AppPreferences>): number => p.vu_meter_range_db || 120;
export const peakModeOf = (p: Partial<AppPreferences>): string => p.vu_meter_peak_mode || "both";
export const yellowOf = (p: Partial<AppPreferences>): number => p.vu_yellow_crossover_db ?? DEFAULT_YELLOW_DB;
export const redOf = (p: Partial<AppPreferences>): number => p.vu_red_crossover_db ?? DEFAULT_RED_DB;

const roundToTenth = (n: number): number => Math.round(n * 10) / 10;

// While typing: the level follows the text, unlimited; null leaves the level as it was.
export function crossoverWhileTyping(text: string): number | null {
  const n = leadingNumber(text);
  return n === null ? null : roundToTenth(n);
}

export interface CrossoverResult {
  level: number;
  text: string;
}

function settle(text: string, fallback: number, lower: number, upper: number): CrossoverResult {
  const n = leadingNumber(text);
  if (n === null) return { level: fallback, text: fallback.toFixed(1) };
  const level = roundToTenth(Math.max(lower, Math.min(upper, n)));
  return { level, text: level.toFixed(1) };
}

// On leaving the field: yellow lies between minus the range and just below red.
export function settleYellow(text: string, draft: Partial<AppPreferences>): CrossoverResult {
  return settle(text, DEFAULT_YELLOW_DB, -rangeOf(draft), redOf(draft) - 0.1);
}

// On leaving the field: red lies just above yellow and at most 0 dB.
export function settleRed(text: string, draft: Partial<AppPreferences>): CrossoverResult {
  return settle(text, DEFAULT_RED_DB, yellowOf(draft) + 0.1, 0);
}

// A seek step as typed: no number or 0 gives the default, anything else at least 1 second.
export function seekStep(text: string, fallback: number): number {
  const n = leadingNumber(text);
  if (n === null || n === 0) return fallback;
  return Math.max(1, n);
}

// Where the focus is when Enter is pressed: in a text field, on a button that cancels (Cancel,
// the close button), or anywhere else (a card, a pill, Save, nothing).
export type EnterFocus = "textField" | "cancel" | "other";

// What Enter does: it presses the cancelling buttons as a click would and saves from anywhere
// else outside a text field; Shift, Ctrl or Cmd leave it alone (Alt is not looked at).
export function enterOutcome(
  e: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean },
  focus: EnterFocus,
): "save" | "cancel" | null {
  if (e.key !== "Enter" || e.shiftKey || e.ctrlKey || e.metaKey || focus === "textField") return null;
  return focus === "cancel" ? "cancel" : "save";
}
