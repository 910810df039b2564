// Where the previous- and next-chapter actions seek, from the last reported position.

import type { Chapter } from "../lib/types";
import { chapterIndexAt } from "../transport";

// Within this many seconds of a chapter's start, "previous" goes to the chapter before.
export const CHAPTER_RESTART_THRESHOLD_SEC = 3;

// Seconds to seek to; 0 without chapters or outside every chapter.
export function previousChapterTarget(chapters: Chapter[], currentTime: number): number {
  const index = chapterIndexAt(chapters, currentTime);
  if (index < 0) return 0;
  const chapter = chapters[index];
  if (currentTime - chapter.start_time > CHAPTER_RESTART_THRESHOLD_SEC || index === 0) return chapter.start_time;
  return chapters[index - 1].start_time;
}

// Seconds to seek to, or null to stay (no chapters, outside every chapter, or in the last one).
export function nextChapterTarget(chapters: Chapter[], currentTime: number): number | null {
  const index = chapterIndexAt(chapters, currentTime);
  if (index < 0 || index === chapters.length - 1) return null;
  return chapters[index + 1].start_time;
}
