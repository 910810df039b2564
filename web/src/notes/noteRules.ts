// The notes panel's rules as plain functions: which notes the search shows and how a new note or
// an edit is built from the fields.

import { formatTime, parseTime } from "../lib/time";
import type { Note, NoteUpdate } from "../lib/types";

export const NOTE_COLUMNS = ["Page", "Line", "Timestamp", "Correction"] as const;

// The search row is shown only above this many notes, and only then does its text filter.
export const SEARCH_ROW_AFTER = 3;

// Text and time match in part, page and line only whole; the order stays as given.
export function matchesSearch(note: Note, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === "") return true;
  return (
    note.text.toLowerCase().includes(q) ||
    note.formatted_time.includes(q) ||
    (note.page ?? "").toLowerCase() === q ||
    (note.line ?? "").toLowerCase() === q
  );
}

export function visibleNotes(notes: Note[], search: string): Note[] {
  if (notes.length <= SEARCH_ROW_AFTER) return notes;
  return notes.filter((n) => matchesSearch(n, search));
}

function newNoteId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return String(Date.now());
}

export interface NewNoteFields {
  trackPath: string;
  page: string;
  line: string;
  time: string; // as typed; an unreadable time falls back to `fallbackTime`
  text: string;
  fallbackTime: number; // seconds
}

export function buildNote(f: NewNoteFields, now: number = Date.now()): Note {
  const timestamp = parseTime(f.time) ?? f.fallbackTime;
  return {
    id: newNoteId(),
    track_path: f.trackPath,
    page: f.page.trim(),
    line: f.line.trim(),
    timestamp,
    formatted_time: formatTime(timestamp),
    text: f.text.trim(),
    created_at: now,
  };
}

// An edited time that cannot be read moves the note to 0.
export function buildUpdate(page: string, line: string, time: string, text: string): NoteUpdate {
  const timestamp = parseTime(time) ?? 0;
  return { page: page.trim(), line: line.trim(), text: text.trim(), timestamp, formatted_time: formatTime(timestamp) };
}

// Whether the note already holds what saving the update would store (its time as written).
export function holdsUpdate(note: Note, update: NoteUpdate): boolean {
  return (
    (note.page ?? "") === update.page &&
    (note.line ?? "") === update.line &&
    note.formatted_time === update.formatted_time &&
    note.text === update.text
  );
}

// The start of a note's text for the names of its buttons: its words on one line, cut at a word
// before `most` characters with an ellipsis.
export function textStart(text: string, most = 30): string {
  const words = text.trim().split(/\s+/);
  let start = "";
  for (const word of words) {
    const next = start === "" ? word : `${start} ${word}`;
    if (next.length > most) return start === "" ? `${word.slice(0, most)}…` : `${start}…`;
    start = next;
  }
  return start;
}
