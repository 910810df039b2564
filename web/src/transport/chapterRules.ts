// The chapter under the playback position, shared by the sidebar's marking and the chapter jumps,
// and which rows of the chapter list are drawn.

import type { Chapter } from "../lib/types";

// A chapter is heard from its start up to, not including, its end.
export function isChapterActive(chapter: Chapter, currentTime: number): boolean {
  return currentTime >= chapter.start_time && currentTime < chapter.end_time;
}

// The index of the first chapter being heard, or -1 outside every chapter.
export function chapterIndexAt(chapters: readonly Chapter[], currentTime: number): number {
  return chapters.findIndex((c) => isChapterActive(c, currentTime));
}

// The chapter list draws only the rows in view, each this many CSS pixels tall.
export const CHAPTER_ROW_HEIGHT = 28;
// Rows drawn past each edge of the view, so a scroll shows drawn rows before the list catches up.
export const CHAPTER_ROWS_BEYOND_VIEW = 8;

export interface ListView {
  scrollTop: number; // CSS pixels
  height: number; // of the view, CSS pixels; 0 before it is laid out
}

// Before the list is laid out it draws as many rows as a tall window shows.
const UNMEASURED_VIEW_HEIGHT = 1200;

// The indexes of the rows to draw, in order: those in view and a few past each edge, and the
// rows given in `keep` (the one the keyboard rests on, which must stay drawn to be reached).
export function rowsToDraw(count: number, view: ListView, keep: readonly number[] = []): number[] {
  const height = view.height > 0 ? view.height : UNMEASURED_VIEW_HEIGHT;
  const first = Math.max(0, Math.floor(view.scrollTop / CHAPTER_ROW_HEIGHT) - CHAPTER_ROWS_BEYOND_VIEW);
  const end = Math.min(count, Math.ceil((view.scrollTop + height) / CHAPTER_ROW_HEIGHT) + CHAPTER_ROWS_BEYOND_VIEW);
  const rows = new Set<number>();
  for (let i = first; i < end; i++) rows.add(i);
  for (const i of keep) if (i >= 0 && i < count) rows.add(i);
  return [...rows].sort((a, b) => a - b);
}

// Where to scroll a view so that row `index` shows whole: unchanged when it does already,
// else the row in the middle of the view.
export function scrollToShow(index: number, view: ListView): number {
  const top = index * CHAPTER_ROW_HEIGHT;
  if (top >= view.scrollTop && top + CHAPTER_ROW_HEIGHT <= view.scrollTop + view.height) return view.scrollTop;
  return Math.max(0, top - (view.height - CHAPTER_ROW_HEIGHT) / 2);
}
