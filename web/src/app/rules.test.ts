import { describe, expect, it } from "vitest";
import { track } from "./testBridge";
import {
  appendNewTracks,
  autoSaveDue,
  corrections,
  isDarkTheme,
  nextTheme,
  pollPeriodMs,
  shareFileName,
  shouldOfferResume,
} from "./rules";

describe("resume threshold", () => {
  it.each([
    ["exactly 5 s in", 5, 600, false],
    ["6 s in", 6, 600, true],
    ["no saved position", null, 600, false],
    ["zero", 0, 600, false],
    ["within 5 s of the end", 596, 600, false],
    ["exactly 5 s before the end", 595, 600, false],
    ["just over 5 s before the end", 594.9, 600, true],
    ["6 s into a book of unknown length", 6, 0, true],
    ["6 s into a book without a length", 6, null, true],
    ["past the end", 700, 600, false],
  ])("%s asks: %s", (_case, saved, duration, asks) => {
    expect(shouldOfferResume(saved, duration)).toBe(asks);
  });
});

describe("status poll", () => {
  it("polls every 25 ms while playing and every 150 ms otherwise", () => {
    expect(pollPeriodMs(true)).toBe(25);
    expect(pollPeriodMs(false)).toBe(150);
  });

  it.each([
    ["first answer of the run while playing", true, 3, 1_000_000, 0, 5, true],
    ["paused", false, 3, 1_000_000, 0, 5, false],
    ["at position 0", true, 0, 1_000_000, 0, 5, false],
    ["interval not yet passed", true, 3, 14_999, 10_000, 5, false],
    ["interval just passed", true, 3, 15_000, 10_000, 5, true],
    ["interval 0 saves every playing answer", true, 0.01, 10_000, 10_000, 0, true],
  ])("%s: saves %s", (_case, playing, time, now, last, interval, due) => {
    expect(autoSaveDue(playing, time, now, last, interval)).toBe(due);
  });
});

describe("theme button", () => {
  it.each([
    ["qm", "mocha", false],
    ["mocha", "qm", true],
    ["latte", "qm", false],
    ["macchiato", "qm", true],
    ["frappe", "qm", true],
    ["", "qm", false],
  ])("on %j switches to %s (dark: %s)", (theme, next, dark) => {
    expect(nextTheme(theme)).toBe(next);
    expect(isDarkTheme(theme)).toBe(dark);
  });
});

describe("share file name", () => {
  it.each([
    ["a title with the forbidden characters", { title: "A/B: Part 1?" }, "A-B- Part 1- - corrections.json"],
    ["all nine and the quote", { title: '\\/:*?<>|"x' }, "---------x - corrections.json"],
    ["no title", { title: null }, "tale.m4b - corrections.json"],
    ["an empty title", { title: "" }, "tale.m4b - corrections.json"],
    // 255 bytes: the title loses its end, the suffix stays, and "/" still becomes "-".
    ["a title too long for a file name", { title: `${"/".repeat(10)}${"ü".repeat(150)}` }, `${"-".repeat(10)}${"ü".repeat(113)} - corrections.json`],
  ])("%s", (_case, extra, name) => {
    expect(shareFileName(track("/b/tale.m4b", extra))).toBe(name);
  });
});

describe("correction counts", () => {
  it.each([
    [0, "0 corrections"],
    [1, "1 correction"],
    [2, "2 corrections"],
  ])("%s gives %j", (n, text) => {
    expect(corrections(n)).toBe(text);
  });
});

describe("appendNewTracks", () => {
  it("keeps one record per path, in order of opening", () => {
    const a = track("/a"), b = track("/b"), c = track("/c");
    const listed = appendNewTracks([a], [b, track("/a"), c, track("/b")]);
    expect(listed.map((t) => t.file_path)).toEqual(["/a", "/b", "/c"]);
    expect(listed[0]).toBe(a);
  });
});
