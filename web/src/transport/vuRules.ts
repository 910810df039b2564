// The VU meter's arithmetic: levels to decibels, decibels to a share of the scale, the scale's
// ticks and labels, the bar's colour bands and the frame-by-frame ballistics.

import type { AudioLevels } from "../lib/types";

export const BAR_FALL_DB_PER_S = 45;
export const PEAK_FALL_DB_PER_S = 18;
export const MAX_FRAME_STEP_S = 0.08;
export const MARKER_MAX_PERCENT = 99.5;

const SILENCE = 0.000001;

export type PeakMode = "both" | "dynamic" | "static" | "none";

// A level written as null (not finite natively) counts as missing and reads as the floor.
export function levelToDb(level: number | null | undefined, floorDb: number): number {
  if (level == null || Number.isNaN(level) || level <= SILENCE) return floorDb;
  return Math.min(0, Math.max(floorDb, 20 * Math.log10(level)));
}

export function dbToPercent(db: number, floorDb: number): number {
  if (db <= floorDb) return 0;
  if (db >= 0) return 100;
  return ((db - floorDb) / (0 - floorDb)) * 100;
}

export function labelStepFor(rangeDb: number, meterWidth: number): number {
  if (rangeDb <= 24) return meterWidth < 450 ? 6 : 3;
  // A narrow meter (a small window with large text) has room for about six labels.
  if (meterWidth < 400 && rangeDb >= 96) return 24;
  if (meterWidth > 1050) return 3;
  return meterWidth < 550 ? 12 : 6;
}

export interface VuTick {
  db: number;
  percent: number;
  major: boolean;
  label: string | null;
}

// One tick per whole dB from the floor up to 0.
export function buildTicks(floorDb: number, labelStep: number): VuTick[] {
  const ticks: VuTick[] = [];
  for (let db = Math.ceil(floorDb); db <= 0; db++) {
    const magnitude = Math.abs(db);
    ticks.push({
      db,
      percent: dbToPercent(db, floorDb),
      major: magnitude % 3 === 0,
      label: magnitude % labelStep === 0 ? String(db) : null,
    });
  }
  return ticks;
}

// Hard-stopped bands, so each colour keeps its own place on the scale whatever the level.
export function barGradient(yellowCrossoverDb: number, redCrossoverDb: number, floorDb: number): string {
  const y = Math.min(100, Math.max(0, dbToPercent(yellowCrossoverDb, floorDb)));
  const r = Math.max(y, Math.min(100, dbToPercent(redCrossoverDb, floorDb)));
  return (
    `linear-gradient(to right, #22c55e 0%, #22c55e ${y}%, #eab308 ${y}%, ` +
    `#eab308 ${r}%, #ef4444 ${r}%, #ef4444 100%)`
  );
}

export function showsDynamicPeak(mode: string): boolean {
  return mode === "both" || mode === "dynamic";
}

export function showsStaticPeak(mode: string): boolean {
  return mode === "both" || mode === "static";
}

// The meter's channel count after the book's or the levels' count changed; 0 or absent keeps it.
export function nextChannelCount(
  current: number,
  trackChannels: number | null | undefined,
  levelChannels: number | null | undefined,
): number {
  if (trackChannels) return trackChannels;
  if (levelChannels) return levelChannels;
  return current;
}

export interface VuValues {
  barL: number;
  barR: number;
  dynPeakL: number;
  dynPeakR: number;
  staticPeakL: number;
  staticPeakR: number;
}

export function silentValues(floorDb: number): VuValues {
  return {
    barL: floorDb,
    barR: floorDb,
    dynPeakL: floorDb,
    dynPeakR: floorDb,
    staticPeakL: floorDb,
    staticPeakR: floorDb,
  };
}

// Seconds a frame advances the ballistics. Capped so frames held back (a hidden window) do not
// drop the bars at once; never negative, as the first frame's time can precede the first render.
export function frameStep(nowMs: number, lastFrameMs: number): number {
  return Math.min(MAX_FRAME_STEP_S, Math.max(0, (nowMs - lastFrameMs) / 1000));
}

export interface VuTargets {
  barL: number;
  barR: number;
  peakL: number;
  peakR: number;
}

export function vuTargets(
  levels: AudioLevels | null,
  isPlaying: boolean,
  floorDb: number,
  mono: boolean,
): VuTargets {
  if (!isPlaying || !levels) return { barL: floorDb, barR: floorDb, peakL: floorDb, peakR: floorDb };
  return {
    barL: levelToDb(levels.left, floorDb),
    barR: levelToDb(mono ? levels.left : levels.right, floorDb),
    peakL: levelToDb(levels.left_peak, floorDb),
    peakR: levelToDb(mono ? levels.left_peak : levels.right_peak, floorDb),
  };
}

// Bars rise at once and fall at 45 dB/s; dynamic peaks hold an equal target and fall at
// 18 dB/s; static peaks only rise, and only while playing.
export function advanceVu(
  v: VuValues,
  t: VuTargets,
  stepS: number,
  floorDb: number,
  isPlaying: boolean,
): VuValues {
  const bar = (value: number, target: number) =>
    target > value ? target : Math.max(floorDb, value - BAR_FALL_DB_PER_S * stepS);
  const dynPeak = (value: number, target: number) =>
    target >= value ? target : Math.max(floorDb, value - PEAK_FALL_DB_PER_S * stepS);
  const staticPeak = (value: number, target: number) => (isPlaying && target > value ? target : value);
  const next: VuValues = {
    barL: bar(v.barL, t.barL),
    barR: bar(v.barR, t.barR),
    dynPeakL: dynPeak(v.dynPeakL, t.peakL),
    dynPeakR: dynPeak(v.dynPeakR, t.peakR),
    staticPeakL: staticPeak(v.staticPeakL, t.peakL),
    staticPeakR: staticPeak(v.staticPeakR, t.peakR),
  };
  // The same record when nothing moved, so a resting meter does not re-render.
  const keys = Object.keys(next) as (keyof VuValues)[];
  return keys.every((k) => next[k] === v[k]) ? v : next;
}
