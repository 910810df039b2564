// What the main page keeps of this run in the web view's session storage, which outlives the
// page's process: the books open, the current one, and a correction being typed. In one run the
// page is loaded a second time only after its process ended, so a record found at the start
// means the page was started again and should come back as it was.

import type { CorrectionFields } from "../lib/types";

// The new-correction form's fields as typed, and the book the form belongs to.
export interface TypedCorrection extends CorrectionFields {
  bookPath: string;
}

export interface PageSession {
  books: string[]; // the open books' paths, in order of opening
  current: string | null;
  typed: TypedCorrection | null;
  // Something was being typed, but it could not be written with the rest.
  typedLost: boolean;
}

const KEY = "ostrel.page-session";

function storage(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null; // storage refused to this page
  }
}

function isTyped(v: unknown): v is TypedCorrection {
  if (typeof v !== "object" || v === null) return false;
  const t = v as Record<string, unknown>;
  return ["bookPath", "page", "line", "time", "text"].every((k) => typeof t[k] === "string");
}

// The record of the page's earlier life in this run, or null (a first start, or nothing readable).
export function readPageSession(): PageSession | null {
  let text: string | null = null;
  try {
    text = storage()?.getItem(KEY) ?? null;
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const v = JSON.parse(text) as Record<string, unknown>;
    if (!Array.isArray(v.books) || !v.books.every((p) => typeof p === "string")) return null;
    return {
      books: v.books as string[],
      current: typeof v.current === "string" ? v.current : null,
      typed: isTyped(v.typed) ? v.typed : null,
      typedLost: v.typedLost === true,
    };
  } catch {
    return null;
  }
}

// Writes the record; when it does not fit with the typed text, it is written without it and says
// so. Nothing is written where the page may keep nothing.
export function writePageSession(session: PageSession): void {
  const store = storage();
  if (!store) return;
  try {
    store.setItem(KEY, JSON.stringify(session));
  } catch {
    try {
      store.setItem(KEY, JSON.stringify({ ...session, typed: null, typedLost: session.typed !== null || session.typedLost }));
    } catch {
      // the books and the place stay as last written
    }
  }
}
