// Small stateless helpers shared by the main page's components.

// "hh:mm:ss" of whole seconds rounded down; negative times show as zero; hours unlimited.
export function formatTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const safe = Number.isFinite(s) ? s : 0;
  const hours = Math.floor(safe / 3600);
  const minutes = Math.floor((safe % 3600) / 60);
  const secs = safe % 60;
  return [hours, minutes, secs].map((n) => String(n).padStart(2, "0")).join(":");
}

// The longest leading decimal number (white space, sign and fraction allowed), or NaN.
function leadingNumber(text: string): number {
  return Number.parseFloat(text);
}

// Seconds of "mm:ss" or "hh:mm:ss" text; null when a part has no leading number. No range check.
export function parseTime(text: string): number | null {
  const parts = text.trim().split(":");
  if (parts.length !== 2 && parts.length !== 3) return null;
  const values = parts.map(leadingNumber);
  if (values.some((v) => Number.isNaN(v))) return null;
  if (values.length === 2) return values[0] * 60 + values[1];
  return values[0] * 3600 + values[1] * 60 + values[2];
}

// The last component of a path with "\" or "/" separators; the whole path when that is empty.
export function fileNameOf(path: string): string {
  const pieces = path.split(/[\\/]/);
  const last = pieces[pieces.length - 1];
  return last === "" ? path : last;
}

// Removes one leading "v" or "V".
export function stripVersionPrefix(version: string): string {
  return version.startsWith("v") || version.startsWith("V") ? version.slice(1) : version;
}

export const isMac: boolean =
  typeof navigator !== "undefined" && /Macintosh|Mac OS X/.test(navigator.userAgent);

export const MOD_KEY_LABEL: string = isMac ? "⌘" : "Ctrl+";
