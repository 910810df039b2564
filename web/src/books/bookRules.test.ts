import { describe, expect, it } from "vitest";
import { track } from "../lib/testing";
import { appendNewTracks, shouldOfferResume } from "./bookRules";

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

describe("appendNewTracks", () => {
  it("keeps one record per path, in order of opening", () => {
    const a = track("/a"), b = track("/b"), c = track("/c");
    const listed = appendNewTracks([a], [b, track("/a"), c, track("/b")]);
    expect(listed.map((t) => t.file_path)).toEqual(["/a", "/b", "/c"]);
    expect(listed[0]).toBe(a);
  });
});
