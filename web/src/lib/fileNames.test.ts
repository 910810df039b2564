import { describe, expect, it } from "vitest";
import { fileNameOf, fitFileName } from "./fileNames";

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
