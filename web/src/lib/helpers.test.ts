import { describe, expect, it } from "vitest";
import { fileNameOf, fitFileName, formatTime, leadingNumber, parseTime, stripVersionPrefix } from "./helpers";

describe("formatTime", () => {
  it.each([
    [0, "00:00:00"],
    [3599.99, "00:59:59"],
    [3723, "01:02:03"],
    [-4, "00:00:00"],
    [360000, "100:00:00"],
    [59.5, "00:00:59"],
    [Number.NaN, "00:00:00"],
  ])("%s s shows as %s", (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe("parseTime", () => {
  it.each([
    ["  01:02:03 ", 3723],
    ["1:30", 90],
    ["1.5:30", 120],
    ["2abc:10", 130],
    ["1:75", 135],
    ["-1:00", -60],
    ["0:0:99", 99],
    ["90", null],
    ["1:2:3:4", null],
    ["1:x", null],
    ["", null],
    [":", null],
    // Decimal numbers only: no exponent, no infinity, no hexadecimal.
    ["1e3:00", 60],
    ["0:1E2", 1],
    ["Infinity:00", null],
    ["1:-Infinity", null],
    ["0x10:00", 0],
  ])("%j reads as %s", (text, seconds) => {
    expect(parseTime(text)).toBe(seconds);
  });
});

describe("leadingNumber", () => {
  it.each([
    ["12", 12],
    ["  -5 dB", -5],
    ["+7", 7],
    ["1.5.2", 1.5],
    ["2.", 2],
    [".5", 0.5],
    ["-.25x", -0.25],
    ["\t3", 3],
    ["-1e1", -1],
    ["1E+5", 1],
    ["0x1A", 0],
    ["Infinity", null],
    ["-Infinity", null],
    ["NaN", null],
    ["abc", null],
    ["-", null],
    [".", null],
    ["+.", null],
    ["- 5", null],
    ["", null],
  ])("%j reads %s", (text, value) => {
    expect(leadingNumber(text)).toBe(value);
  });
});

describe("fileNameOf", () => {
  it.each([
    ["C:\\Books\\Tale.m4b", "Tale.m4b"],
    ["/home/me/books/tale.mp3", "tale.mp3"],
    ["C:\\Books/mixed\\end.flac", "end.flac"],
    ["C:\\Books\\", "C:\\Books\\"],
    ["/books/", "/books/"],
    ["", ""],
    ["plain.wav", "plain.wav"],
  ])("%j gives %j", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe("stripVersionPrefix", () => {
  it.each([
    ["v1.2.0", "1.2.0"],
    ["V1.2.0", "1.2.0"],
    ["vv1", "v1"],
    ["1.2.0", "1.2.0"],
    ["1.2v", "1.2v"],
    ["", ""],
  ])("%j gives %j", (version, text) => {
    expect(stripVersionPrefix(version)).toBe(text);
  });
});

describe("fitFileName", () => {
  const bytes = (text: string) => new TextEncoder().encode(text).length;
  const graphemes = (text: string) =>
    [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.segment);

  it.each([
    // stem, suffix, the kept stem's length in characters (code units for the emoji cases)
    ["short", "Tale", "_notes.tsv", 4],
    ["exactly at the limit", "a".repeat(245), "_notes.tsv", 245],
    ["one byte over", "a".repeat(246), "_notes.tsv", 245],
    ["300 plain letters", "t".repeat(300), " - corrections.json", 236],
    ["two-byte letters, room for a whole number of them", "é".repeat(200), " - corrections.json", 118],
    ["three-byte characters, the last one not fitting whole", "界".repeat(100), "_notes.tsv", 81],
    ["four-byte emoji, two code units each", "📖".repeat(70), "_notes.md", 122],
    ["letters with a combining accent stay with their accent", "e\u0301".repeat(100), "_notes.json", 162],
    ["joined emoji are kept or dropped whole", "👩‍👩‍👧".repeat(20), "_notes.tsv", 104],
  ])("%s", (_case, stem, suffix, keptLength) => {
    const name = fitFileName(stem, suffix);
    expect(bytes(name)).toBeLessThanOrEqual(255);
    expect(name.endsWith(suffix)).toBe(true);
    const kept = name.slice(0, name.length - suffix.length);
    expect(kept.length).toBe(keptLength);
    // A whole-character prefix of the stem, and the longest one that fits.
    const pieces = graphemes(stem);
    const keptPieces = graphemes(kept);
    expect(pieces.slice(0, keptPieces.length)).toEqual(keptPieces);
    if (keptPieces.length < pieces.length) expect(bytes(name) + bytes(pieces[keptPieces.length])).toBeGreaterThan(255);
  });

  it("keeps the suffix whole even when it leaves no room for the stem", () => {
    expect(fitFileName("Tale", "x".repeat(255))).toBe("x".repeat(255));
  });
});
