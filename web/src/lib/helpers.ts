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

// Leading white space, an optional sign, digits with at most one fraction ("1.5", "2.", ".5").
// No exponent and no "Infinity": parseFloat reads "1e3" as 1000 and "Infinity" as a number.
const LEADING_DECIMAL = /^\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)/;

// The longest decimal number the text starts with ("2abc" reads 2, "-5 dB" -5), or null.
export function leadingNumber(text: string): number | null {
  const match = LEADING_DECIMAL.exec(text);
  return match ? Number(match[0]) : null;
}

// Seconds of "mm:ss" or "hh:mm:ss" text; null when a part has no leading number. No range check.
export function parseTime(text: string): number | null {
  const parts = text.trim().split(":");
  if (parts.length !== 2 && parts.length !== 3) return null;
  const values = parts.map(leadingNumber);
  if (values.some((v) => v === null)) return null;
  const [a, b, c] = values as number[];
  return values.length === 2 ? a * 60 + b : a * 3600 + b * 60 + c;
}

// The last component of a path with "\" or "/" separators; the whole path when that is empty.
export function fileNameOf(path: string): string {
  const pieces = path.split(/[\\/]/);
  const last = pieces[pieces.length - 1];
  return last === "" ? path : last;
}

// A book's name as the page shows it: its title, else its file name.
export function displayTitle(track: { title: string | null; filename: string | null }): string {
  return track.title || track.filename || "";
}

// The longest name a file may have on the systems the program runs on, in bytes of UTF-8.
export const MAX_FILE_NAME_BYTES = 255;

const utf8 = new TextEncoder();

// `stem` followed by `suffix`, the stem shortened as much as the whole needs to fit
// `maxBytes` bytes of UTF-8. The suffix is kept whole, and the stem loses whole characters
// from its end (a letter with its accents, an emoji with its joiners), never part of one.
export function fitFileName(stem: string, suffix: string, maxBytes: number = MAX_FILE_NAME_BYTES): string {
  const room = maxBytes - utf8.encode(suffix).length;
  if (utf8.encode(stem).length <= room) return stem + suffix;
  let kept = "";
  let used = 0;
  for (const { segment } of new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(stem)) {
    const size = utf8.encode(segment).length;
    if (used + size > room) break;
    kept += segment;
    used += size;
  }
  return kept + suffix;
}

// Removes one leading "v" or "V".
export function stripVersionPrefix(version: string): string {
  return version.startsWith("v") || version.startsWith("V") ? version.slice(1) : version;
}

// Whether the element is a text field, where typed keys are the field's: an INPUT, TEXTAREA or SELECT.
export function isTextField(element: Element | null): boolean {
  const tag = element?.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT";
}

export const isMac: boolean =
  typeof navigator !== "undefined" && /Macintosh|Mac OS X/.test(navigator.userAgent);

export const MOD_KEY_LABEL: string = isMac ? "⌘" : "Ctrl+";
