// What the main page keeps of this run in the web view's session storage, which outlives the
// page's process: the books open, the current one, and a correction being typed. In one run the
// page is loaded a second time only after its process ended, so a record found at the start
// means the page was started again and should come back as it was.

import { parseTime } from "../lib/time";
import { buildUpdate, holdsUpdate } from "../notes";
import type { CorrectionFields, Note } from "../lib/types";

// The new-correction form's fields as typed, and the book the form belongs to.
export interface TypedCorrection extends CorrectionFields {
  bookPath: string;
  // The id of the note whose save was asked for with these fields: the save may have been
  // stored though the page ended before its answer.
  savingId?: string;
}

// A saved note's fields as changed in its open edit, not yet saved.
export interface TypedEdit extends CorrectionFields {
  bookPath: string;
  noteId: string;
}

export interface PageSession {
  books: string[]; // the open books' paths, in order of opening
  current: string | null;
  typed: TypedCorrection | null;
  edit: TypedEdit | null;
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

function hasTexts(v: unknown, keys: string[]): v is Record<string, string> {
  if (typeof v !== "object" || v === null) return false;
  const t = v as Record<string, unknown>;
  return keys.every((k) => typeof t[k] === "string");
}

const FIELDS = ["bookPath", "page", "line", "time", "text"];

function readTyped(v: unknown): TypedCorrection | null {
  if (!hasTexts(v, FIELDS)) return null;
  const { bookPath, page, line, time, text, savingId } = v;
  return { bookPath, page, line, time, text, ...(typeof savingId === "string" ? { savingId } : {}) };
}

function readEdit(v: unknown): TypedEdit | null {
  if (!hasTexts(v, [...FIELDS, "noteId"])) return null;
  const { bookPath, noteId, page, line, time, text } = v;
  return { bookPath, noteId, page, line, time, text };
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
      typed: readTyped(v.typed),
      edit: readEdit(v.edit),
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
      const typedLost = session.typed !== null || session.edit !== null || session.typedLost;
      store.setItem(KEY, JSON.stringify({ ...session, typed: null, edit: null, typedLost }));
    } catch {
      // the books and the place stay as last written
    }
  }
}

// Whether a new correction kept from the page's earlier life is among its book's notes already:
// its save was stored though the page ended before the answer. Only a save asked for can have
// been stored; its note is known by the id it carried, or by the same time, page, line and text
// (a time that cannot be read fell back to a position the record does not hold).
export function typedSaved(typed: TypedCorrection, notes: Note[]): boolean {
  const { savingId, page, line, time, text } = typed;
  if (savingId === undefined) return false;
  const fields = parseTime(time) === null ? null : buildUpdate(page, line, time, text);
  return notes.some((n) => n.id === savingId || (fields !== null && holdsUpdate(n, fields)));
}

// Whether the note holds the kept edit already.
export function editSaved(edit: TypedEdit, note: Note): boolean {
  return holdsUpdate(note, buildUpdate(edit.page, edit.line, edit.time, edit.text));
}
