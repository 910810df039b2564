// The chapter under the playback position, shared by the sidebar's marking and the chapter jumps.

import type { Chapter } from "../lib/types";

// A chapter is heard from its start up to, not including, its end.
export function isChapterActive(chapter: Chapter, currentTime: number): boolean {
  return currentTime >= chapter.start_time && currentTime < chapter.end_time;
}

// The index of the first chapter being heard, or -1 outside every chapter.
export function chapterIndexAt(chapters: readonly Chapter[], currentTime: number): number {
  return chapters.findIndex((c) => isChapterActive(c, currentTime));
}
