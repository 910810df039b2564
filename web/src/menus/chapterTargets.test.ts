import type { Chapter } from "../lib/types";
import { nextChapterTarget, previousChapterTarget } from "./chapterTargets";

// A gap before the first chapter, then three chapters.
const chapters: Chapter[] = [
  { id: 1, title: "One", start_time: 10, end_time: 100 },
  { id: 2, title: "Two", start_time: 100, end_time: 200 },
  { id: 3, title: "Three", start_time: 200, end_time: 300 },
];

describe("chapter targets", () => {
  it.each([
    ["three seconds in goes to the chapter before", 103, 10, 200],
    ["four seconds in returns to the chapter's start", 104, 100, 200],
    ["the first chapter always returns to its start", 11, 10, 100],
    ["the first chapter far in", 50, 10, 100],
    ["before the first chapter", 5, 0, null],
    ["in the last chapter", 201, 100, null],
    ["past the end of every chapter", 300, 0, null],
  ] as [string, number, number, number | null][])("%s", (_name, time, previous, next) => {
    expect(previousChapterTarget(chapters, time)).toBe(previous);
    expect(nextChapterTarget(chapters, time)).toBe(next);
  });

  it("without chapters goes back to 0 and never forward", () => {
    expect(previousChapterTarget([], 50)).toBe(0);
    expect(nextChapterTarget([], 50)).toBeNull();
  });
});
