// A failure as the text the page shows: the native side's own words (commands reject with plain
// text), an Error's message, or whatever else was thrown, as text.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
