import type { MessageSpec } from "./types";

// A failure as the text the page shows: the native side's own words (commands reject with plain
// text), an Error's message, or whatever else was thrown, as text.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// A warning that says what failed (its title) and, as its body, the failure's text.
export function errorMessage(title: string, error: unknown): MessageSpec {
  return { title, body: errorText(error), warning: true };
}
