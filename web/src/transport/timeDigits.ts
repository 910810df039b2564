// Editing rules of the go-to-time field: the user types digits only and the colons follow from
// how many there are, so every position here is counted in digits, never in shown characters.

export const MAX_TIME_DIGITS = 6;

export type TimeDigitsEdit = { insert: string } | { remove: "back" | "forward" };

export interface TimeDigitsEditResult {
  digits: string;
  caretDigit: number; // counts digits, not characters
}

function onlyDigits(text: string): string {
  return text.replace(/[^0-9]/g, "");
}

// The digits of any text, in order, keeping only the last six.
export function timeDigits(text: string): string {
  return onlyDigits(text).slice(-MAX_TIME_DIGITS);
}

// 5 → "5", 130 → "1:30", 10305 → "1:03:05"; hours are not padded.
export function formatTimeDigits(text: string): string {
  const d = timeDigits(text);
  if (d.length <= 2) return d;
  const seconds = d.slice(-2);
  const rest = d.slice(0, -2);
  if (rest.length <= 2) return `${rest}:${seconds}`;
  return `${rest.slice(0, -2)}:${rest.slice(-2)}:${seconds}`;
}

// Seconds of the digits; no part is limited to 59, so 799 is 7 × 60 + 99. Null without digits.
export function parseTimeDigits(text: string): number | null {
  const d = timeDigits(text);
  if (d === "") return null;
  const seconds = Number(d.slice(-2));
  const minutes = d.length > 2 ? Number(d.slice(-4, -2)) : 0;
  const hours = d.length > 4 ? Number(d.slice(0, -4)) : 0;
  return hours * 3600 + minutes * 60 + seconds;
}

// The digits that show a time: 0 → "000" (0:00), 3725 → "10205" (1:02:05).
export function secondsToTimeDigits(seconds: number): string {
  const t = Math.floor(Math.max(0, seconds));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}${two(m)}${two(s)}` : `${m}${two(s)}`;
}

export function digitsBeforeCaret(shown: string, caret: number): number {
  return onlyDigits(shown.slice(0, Math.max(0, caret))).length;
}

// The caret position just after the n-th digit of the shown text.
export function caretAfterDigits(shown: string, n: number): number {
  if (n <= 0) return 0;
  let seen = 0;
  for (let i = 0; i < shown.length; i++) {
    if (shown[i] >= "0" && shown[i] <= "9") {
      seen++;
      if (seen === n) return i + 1;
    }
  }
  return shown.length;
}

// Applies one edit at the field's selection; null when it changes nothing. Works on the digits
// the field shows (a position of 100 hours or more pre-fills more than six).
export function editTimeDigits(
  allDigits: string,
  selectionStart: number,
  selectionEnd: number,
  edit: TimeDigitsEdit,
): TimeDigitsEditResult | null {
  const digits = timeDigits(allDigits);
  const shown = formatTimeDigits(digits);
  const a = digitsBeforeCaret(shown, Math.min(selectionStart, selectionEnd));
  const b = digitsBeforeCaret(shown, Math.max(selectionStart, selectionEnd));

  if ("insert" in edit) {
    const inserted = onlyDigits(edit.insert);
    if (inserted === "") return null;
    const room = MAX_TIME_DIGITS - (digits.length - (b - a));
    if (room <= 0) return null;
    const taken = inserted.slice(0, room);
    return { digits: digits.slice(0, a) + taken + digits.slice(b), caretDigit: a + taken.length };
  }

  if (a !== b) return { digits: digits.slice(0, a) + digits.slice(b), caretDigit: a };
  if (edit.remove === "back") {
    if (a === 0) return null;
    return { digits: digits.slice(0, a - 1) + digits.slice(a), caretDigit: a - 1 };
  }
  if (b >= digits.length) return null;
  return { digits: digits.slice(0, b) + digits.slice(b + 1), caretDigit: b };
}

// The time a Go sends: clamped to the book when its length is known.
export function goTarget(seconds: number, duration: number): number {
  return duration > 0 ? Math.min(Math.max(seconds, 0), duration) : Math.max(0, seconds);
}
