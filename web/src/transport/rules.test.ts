import type { Chapter } from "../lib/types";
import { CHAPTER_ROW_HEIGHT, chapterIndexAt, isChapterActive, rowsToDraw, scrollToShow } from "./chapterRules";
import { formatTime } from "../lib/time";
import { barPercent, lastShownChange, seekTargetReached, shownPosition, timeAtPointer } from "./progressRules";
import { clampSidebarWidth, formatBadge, sidebarMostWidthIn, sidebarWidthIn, splitterKey, splitterWeights } from "./sidebarRules";

const chapter = (id: number, start: number, end: number): Chapter => ({
  id,
  title: `Chapter ${id}`,
  start_time: start,
  end_time: end,
});

// A gap before the first chapter and one zero-length chapter.
const chapters = [chapter(1, 10, 100), chapter(2, 100, 200), chapter(3, 200, 200), chapter(4, 200, 300)];

describe("chapter under the position", () => {
  it.each([
    ["before the first start", 5, -1],
    ["at the first start", 10, 0],
    ["at an end: the chapter starting there", 100, 1],
    ["a zero-length chapter is never marked", 200, 3],
    ["at the last end", 300, -1],
  ])("%s", (_name, time, index) => {
    expect(chapterIndexAt(chapters, time)).toBe(index);
    chapters.forEach((c, i) => expect(isChapterActive(c, time)).toBe(i === index));
  });
});

describe("the chapter list's drawn rows", () => {
  const H = CHAPTER_ROW_HEIGHT;
  const span = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);
  it.each([
    ["at the top: the view and 8 past its foot", 10_000, 0, 10 * H, [], span(0, 18)],
    ["scrolled: 8 rows past each edge", 10_000, 100 * H, 10 * H, [], span(92, 118)],
    ["part of a row in view counts", 10_000, 100 * H + 1, 10 * H, [], span(92, 119)],
    ["near the end: no row past the last", 120, 115 * H, 10 * H, [], span(107, 120)],
    ["a short list: every row", 4, 0, 10 * H, [], span(0, 4)],
    ["a row kept far off, in order", 10_000, 0, 10 * H, [9_999], [...span(0, 18), 9_999]],
    ["a kept row in view is not doubled, -1 is none", 10_000, 0, 10 * H, [3, -1], span(0, 18)],
  ])("%s", (_name, count, scrollTop, height, keep, rows) => {
    expect(rowsToDraw(count, { scrollTop, height }, keep)).toEqual(rows);
  });

  it("draws as many rows as a tall window shows before the list is laid out", () => {
    const rows = rowsToDraw(10_000, { scrollTop: 0, height: 0 });
    expect(rows.length).toBeGreaterThan(30);
    expect(rows.length).toBeLessThan(60);
  });

  it.each([
    ["in view: where it is", 5, 0, 0],
    ["below: in the middle", 100, 0, 100 * H - 4.5 * H],
    ["above: in the middle", 2, 50 * H, 0],
    ["partly below the foot: in the middle", 10, 0, 10 * H - 4.5 * H],
  ])("the current row shown: %s", (_name, index, scrollTop, expected) => {
    expect(scrollToShow(index, { scrollTop, height: 10 * H })).toBe(expected);
  });
});

describe("progress bar", () => {
  const bar = { left: 100, width: 400 };
  it.each([
    ["left edge", 100, bar, 600, 0],
    ["middle", 300, bar, 600, 300],
    ["right edge gives the duration exactly", 500, bar, 600, 600],
    ["beyond the right end", 900, bar, 600, 600],
    ["beyond the left end", 0, bar, 600, 0],
    ["unknown duration", 300, bar, 0, 0],
    ["no bar", 300, null, 600, 0],
  ])("time at pointer: %s", (_name, x, box, duration, expected) => {
    expect(timeAtPointer(x, box, duration)).toBe(expected);
  });

  it.each([
    ["drag wins", 5, 7, 9, 5],
    ["then the held target", null, 7, 9, 7],
    ["then the position", null, null, 9, 9],
    ["a drag at 0 still wins", 0, 7, 9, 0],
  ])("shown position: %s", (_name, drag, target, current, expected) => {
    expect(shownPosition(drag, target, current)).toBe(expected);
  });

  it.each([
    [30, 120, 25],
    [200, 120, 100],
    [30, 0, 0],
  ])("bar percent of %j in %j = %j", (t, d, expected) => {
    expect(barPercent(t, d)).toBe(expected);
  });

  it.each([
    [100, 101.49, true],
    [100, 98.6, true],
    [100, 101.5, false],
    [100, 90, false],
  ])("target %j reached by position %j: %j", (target, current, expected) => {
    expect(seekTargetReached(current, target)).toBe(expected);
  });
});

describe("progress row redrawn only when it would look different", () => {
  // What the row shows for a position: the time text, the slider's rounded value and the
  // device pixel the fill ends on.
  const looks = (t: number, duration: number, px: number) =>
    [formatTime(t), Math.round(t), Math.floor((barPercent(t, duration) / 100) * px + 1e-9)].join(" ");

  it.each([
    ["a 30-minute book on a 600 px bar (half seconds decide)", 1800, 600, 20],
    ["a 40-second book on a 600 px bar (pixels decide)", 40, 600, 40],
    ["a 10-hour book on a 1200 px bar", 36000, 1200, 20],
    ["no width known yet", 1800, 0, 20],
  ])("%s: the row looks the same as at the true position, and changes rarely", (_name, duration, px, span) => {
    const start = duration / 3;
    const seen = new Set<number>();
    // Every status answer over `span` seconds of playing, 40 a second.
    for (let i = 0; i <= span * 40; i++) {
      const t = start + i / 40;
      const shown = lastShownChange(t, duration, px);
      expect(shown).toBeLessThanOrEqual(t);
      expect(looks(shown, duration, px), `at ${t}`).toBe(looks(t, duration, px));
      seen.add(shown);
    }
    const pixelsCrossed = px > 0 ? (span / duration) * px : 0;
    expect(seen.size).toBeLessThanOrEqual(Math.ceil(pixelsCrossed) + span * 2 + 2);
  });

  it("beyond the end the fill stays full while the time goes on", () => {
    expect(lastShownChange(65.3, 60, 600)).toBe(65);
    expect(barPercent(lastShownChange(65.3, 60, 600), 60)).toBe(100);
  });
});

describe("sidebar layout", () => {
  it.each([
    [100, 180],
    [180, 180],
    [400, 400],
    [560, 560],
    [900, 560],
  ])("width %j held at %j", (w, expected) => {
    expect(clampSidebarWidth(w)).toBe(expected);
  });

  // The page widths of the smallest window at 100 % and 200 % text, and one between.
  it.each([
    ["room to spare", 800, 320, 320],
    ["narrower, the main column keeping its width", 500, 320, 180],
    ["narrower, part way", 600, 400, 280],
    ["folded below the least width", 400, 320, null],
    ["folded just below it", 499, 180, null],
  ])("sidebar in the page: %s", (_name, room, chosen, drawn) => {
    expect(sidebarWidthIn(room, chosen)).toBe(drawn);
  });

  it.each([
    ["beside the column, held at the maximum", 1280, 560],
    ["beside the column", 600, 280],
    ["beside the column at the least", 500, 180],
    ["over the column", 400, 400],
  ])("the widest sidebar drawn: %s", (_name, room, most) => {
    expect(sidebarMostWidthIn(room)).toBe(most);
  });

  it.each([
    ["300 px down from 200/240", 200, 240, 300, 500 / 580, 80 / 580],
    ["300 px up from 200/240", 200, 240, -300, 80 / 620, 540 / 620],
    ["no movement", 200, 200, 0, 0.5, 0.5],
  ])("splitter: %s", (_name, top, lower, dy, topWeight, chapterWeight) => {
    const w = splitterWeights(top, lower, dy);
    expect(w.topWeight).toBeCloseTo(topWeight, 10);
    expect(w.chapterWeight).toBeCloseTo(chapterWeight, 10);
  });

  it.each([
    ["vertical", "ArrowRight", 200, 216],
    ["vertical", "ArrowLeft", 200, 184],
    ["vertical", "ArrowLeft", 190, 180],
    ["vertical", "ArrowRight", 395, 400],
    ["vertical", "Home", 300, 180],
    ["vertical", "End", 300, 400],
    ["vertical", "ArrowUp", 300, null],
    ["horizontal", "ArrowDown", 200, 216],
    ["horizontal", "ArrowUp", 200, 184],
    ["horizontal", "ArrowLeft", 200, null],
    ["horizontal", "Enter", 200, null],
  ] as const)("a %s splitter: %s from %j gives %j", (orientation, key, value, expected) => {
    expect(splitterKey(key, orientation, value, 180, 400, 16)).toBe(expected);
  });

  it.each([
    ["book.m4b", "M4B"],
    ["a.b.mp3", "MP3"],
    ["README", "README"],
    ["trailing.", ""],
  ])("badge of %j is %j", (name, badge) => {
    expect(formatBadge(name)).toBe(badge);
  });
});
