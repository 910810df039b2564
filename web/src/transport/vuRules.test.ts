import type { AudioLevels } from "../lib/types";
import {
  advanceVu,
  barGradient,
  buildTicks,
  dbToPercent,
  frameStep,
  labelStepFor,
  levelToDb,
  nextChannelCount,
  showsDynamicPeak,
  showsStaticPeak,
  silentValues,
  vuTargets,
  type VuValues,
} from "./vuRules";

const FLOOR = -120;

describe("levelToDb and dbToPercent", () => {
  it.each([
    ["half scale", 0.5, -6.0206, 94.9828],
    ["full scale", 1, 0, 100],
    ["above full scale", 1.2, 0, 100],
    ["silence threshold", 0.000001, FLOOR, 0],
    ["below the threshold", 1e-9, FLOOR, 0],
    ["zero", 0, FLOOR, 0],
    ["negative", -0.3, FLOOR, 0],
    ["null (not finite natively)", null, FLOOR, 0],
    ["NaN", Number.NaN, FLOOR, 0],
  ])("%s", (_name, level, db, percent) => {
    const d = levelToDb(level, FLOOR);
    expect(d).toBeCloseTo(db, 3);
    expect(dbToPercent(d, FLOOR)).toBeCloseTo(percent, 3);
  });

  it("clamps a quiet level to a short range's floor", () => {
    expect(levelToDb(0.001, -24)).toBe(-24);
  });
});

describe("labelStepFor", () => {
  it.each([
    [120, 650, 6],
    [120, 550, 6],
    [120, 549, 12],
    [120, 500, 12],
    [120, 400, 12],
    [120, 399, 24],
    [96, 300, 24],
    [72, 300, 12],
    [120, 1050, 6],
    [120, 1051, 3],
    [24, 449, 6],
    [24, 450, 3],
    [12, 2000, 3],
  ])("range %j at %j px: every %j dB", (range, width, step) => {
    expect(labelStepFor(range, width)).toBe(step);
  });
});

describe("buildTicks", () => {
  it("gives 121 ticks for 120 dB, 41 major, labels every 6 dB", () => {
    const ticks = buildTicks(FLOOR, 6);
    expect(ticks).toHaveLength(121);
    expect(ticks.filter((t) => t.major)).toHaveLength(41);
    const labels = ticks.filter((t) => t.label !== null).map((t) => t.label);
    expect(labels).toHaveLength(21);
    expect(labels[0]).toBe("-120");
    expect(labels[labels.length - 1]).toBe("0");
    expect(ticks[0].percent).toBe(0);
    expect(ticks[120].percent).toBe(100);
    expect(ticks[60]).toEqual({ db: -60, percent: 50, major: true, label: "-60" });
    expect(ticks[119]).toEqual({ db: -1, percent: expect.closeTo(99.1667, 3), major: false, label: null });
  });

  it.each([
    [12, 11],
    [3, 41],
  ])("labels every %j dB: %j labels", (step, count) => {
    expect(buildTicks(FLOOR, step).filter((t) => t.label !== null)).toHaveLength(count);
  });
});

describe("barGradient", () => {
  it.each([
    ["defaults", -12, -3, "90%", "97.5%"],
    ["red below yellow: no yellow band", -3, -12, "97.5%", "97.5%"],
    ["crossovers off the scale", -200, 6, "0%", "100%"],
  ])("%s", (_name, yellow, red, y, r) => {
    expect(barGradient(yellow, red, FLOOR)).toBe(
      `linear-gradient(to right, #22c55e 0%, #22c55e ${y}, #eab308 ${y}, #eab308 ${r}, #ef4444 ${r}, #ef4444 100%)`,
    );
  });
});

describe("peak modes", () => {
  it.each([
    ["both", true, true],
    ["dynamic", true, false],
    ["static", false, true],
    ["none", false, false],
    ["other", false, false],
  ])("%s", (mode, dynamic, stat) => {
    expect(showsDynamicPeak(mode)).toBe(dynamic);
    expect(showsStaticPeak(mode)).toBe(stat);
  });
});

describe("nextChannelCount", () => {
  it.each([
    ["the book's count wins", 2, 1, 2, 1],
    ["levels when the book has none", 2, null, 1, 1],
    ["levels when the book says 0", 2, 0, 6, 6],
    ["keeps mono after the book closed", 1, undefined, undefined, 1],
    ["keeps it when levels say 0", 1, null, 0, 1],
  ])("%s", (_name, current, track, levels, expected) => {
    expect(nextChannelCount(current, track, levels)).toBe(expected);
  });
});

describe("frameStep", () => {
  it.each([
    ["a 60 Hz frame", 1016.7, 1000, 0.0167],
    ["held-back frames are capped", 5000, 1000, 0.08],
    // The first frame's time can precede the time taken at the first render.
    ["an earlier frame time gives no step", 990, 1000, 0],
  ])("%s", (_name, now, last, expected) => {
    expect(frameStep(now, last)).toBeCloseTo(expected, 4);
  });
});

describe("vuTargets", () => {
  const levels: AudioLevels = { left: 0.5, right: 0.25, left_peak: 1, right_peak: null, channels: 2 };
  it("reads both channels while playing", () => {
    const t = vuTargets(levels, true, FLOOR, false);
    expect(t.barL).toBeCloseTo(-6.02, 2);
    expect(t.barR).toBeCloseTo(-12.04, 2);
    expect(t.peakL).toBe(0);
    expect(t.peakR).toBe(FLOOR);
  });
  it("mono reads the left channel for both", () => {
    const t = vuTargets(levels, true, FLOOR, true);
    expect(t.barR).toBe(t.barL);
    expect(t.peakR).toBe(t.peakL);
  });
  it.each([
    ["paused", levels, false],
    ["no levels", null, true],
  ])("%s: everything at the floor", (_name, l, playing) => {
    expect(vuTargets(l, playing, FLOOR, false)).toEqual({ barL: FLOOR, barR: FLOOR, peakL: FLOOR, peakR: FLOOR });
  });
});

describe("advanceVu", () => {
  const at = (db: number): VuValues => ({
    barL: db, barR: db, dynPeakL: db, dynPeakR: db, staticPeakL: db, staticPeakR: db,
  });
  const target = (bar: number, peak: number) => ({ barL: bar, barR: bar, peakL: peak, peakR: peak });

  it("bars and peaks jump up at once; the static peak follows while playing", () => {
    expect(advanceVu(silentValues(FLOOR), target(-10, -3), 0.016, FLOOR, true)).toEqual({
      barL: -10, barR: -10, dynPeakL: -3, dynPeakR: -3, staticPeakL: -3, staticPeakR: -3,
    });
  });

  it("falls at 45 and 18 dB/s; static peaks hold", () => {
    const v = advanceVu(at(0), target(FLOOR, FLOOR), 0.08, FLOOR, false);
    expect(v.barL).toBeCloseTo(-3.6, 6);
    expect(v.dynPeakL).toBeCloseTo(-1.44, 6);
    expect(v.staticPeakL).toBe(0);
  });

  it("an equal target lets the bar fall but holds the dynamic peak", () => {
    const v = advanceVu(at(-20), target(-20, -20), 0.1, FLOOR, true);
    expect(v.barL).toBeCloseTo(-24.5, 6);
    expect(v.dynPeakL).toBe(-20);
  });

  it("static peaks do not rise while paused", () => {
    expect(advanceVu(silentValues(FLOOR), target(-10, -3), 0.016, FLOOR, false).staticPeakL).toBe(FLOOR);
  });

  it("answers the same record when nothing moved", () => {
    const resting = silentValues(FLOOR);
    expect(advanceVu(resting, target(FLOOR, FLOOR), 0.016, FLOOR, false)).toBe(resting);
    const held = at(-20);
    expect(advanceVu(held, target(-20, -20), 0, FLOOR, true)).toBe(held);
    expect(advanceVu(held, target(-20, -20), 0.016, FLOOR, true)).not.toBe(held);
  });

  it("never falls below the floor", () => {
    const v = advanceVu(at(-119), target(FLOOR, FLOOR), 0.08, FLOOR, false);
    expect(v.barL).toBe(FLOOR);
    expect(v.dynPeakL).toBe(FLOOR);
  });

  it("from 0 dB paused, bars reach the floor after about 2.67 s and dynamic peaks after about 6.67 s", () => {
    const frames = (seconds: number) => {
      let v = at(0);
      const step = 1 / 60;
      for (let t = 0; t < seconds - 1e-9; t += step) v = advanceVu(v, target(FLOOR, FLOOR), step, FLOOR, false);
      return v;
    };
    expect(frames(2.6).barL).toBeGreaterThan(FLOOR);
    expect(frames(2.7).barL).toBe(FLOOR);
    expect(frames(6.6).dynPeakL).toBeGreaterThan(FLOOR);
    expect(frames(6.7).dynPeakL).toBe(FLOOR);
  });
});
