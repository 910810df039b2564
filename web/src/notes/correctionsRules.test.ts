import { describe, expect, it } from "vitest";
import { track } from "../lib/testing";
import { corrections, shareFileName } from "./correctionsRules";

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
