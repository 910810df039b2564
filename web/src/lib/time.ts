// Times as the page shows and reads them: "hh:mm:ss", and the numbers typed into time fields.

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
