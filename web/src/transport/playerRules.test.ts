import { describe, expect, it } from "vitest";
import { autoSaveDue, pollPeriodMs } from "./playerRules";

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
