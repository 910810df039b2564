// Chapter rules shared by the sidebar's marking and the chapter jumps.

import type { Chapter } from "../lib/types";

// Seconds into a chapter after which "previous chapter" restarts the one being heard.
export const CHAPTER_RESTART_S = 3;

// A chapter is heard from its start up to, not including, its end.
export function isChapterActive(chapter: Chapter, currentTime: number): boolean {
  return currentTime >= chapter.start_time && currentTime < chapter.end_time;
}

export function chapterIndexAt(chapters: readonly Chapter[], currentTime: number): number {
  return chapters.findIndex((c) => isChapterActive(c, currentTime));
}

// Where "previous chapter" goes: the start of the chapter being heard when more than three
// seconds in (or in the first chapter), else the chapter before; 0 outside every chapter.
export function previousChapterTarget(chapters: readonly Chapter[], currentTime: number): number {
  const i = chapterIndexAt(chapters, currentTime);
  if (i < 0) return 0;
  const chapter = chapters[i];
  if (currentTime - chapter.start_time > CHAPTER_RESTART_S || i === 0) return chapter.start_time;
  return chapters[i - 1].start_time;
}

// Where "next chapter" goes, or null when there is no chapter after the one being heard.
export function nextChapterTarget(chapters: readonly Chapter[], currentTime: number): number | null {
  const i = chapterIndexAt(chapters, currentTime);
  if (i < 0 || i === chapters.length - 1) return null;
  return chapters[i + 1].start_time;
}
