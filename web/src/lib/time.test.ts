import { describe, expect, it } from "vitest";
import { formatTime, leadingNumber, parseTime } from "./time";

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
