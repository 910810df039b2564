// Rules of the progress bar: the time under the pointer, what position is shown, and how long
// a just-released seek target stays on screen.

export const SPEED_STEPS = [0.75, 1, 1.25, 1.5, 2] as const;

// A released target is dropped once a reported position comes this near, or after this long
// without a new position or target.
export const SEEK_HOLD_DISTANCE_S = 1.5;
export const SEEK_HOLD_MS = 1500;

export interface BarBox {
  left: number;
  width: number;
}

export function timeAtPointer(clientX: number, bar: BarBox | null, duration: number): number {
  if (!bar || duration <= 0 || bar.width <= 0) return 0;
  const fraction = Math.min(1, Math.max(0, (clientX - bar.left) / bar.width));
  return fraction * duration;
}

export function shownPosition(dragTime: number | null, seekTarget: number | null, currentTime: number): number {
  return dragTime ?? seekTarget ?? currentTime;
}

// Share of the bar, in percent, for a time; never beyond the end.
export function barPercent(seconds: number, duration: number): number {
  return duration > 0 ? Math.min(100, (seconds / duration) * 100) : 0;
}

export function seekTargetReached(currentTime: number, seekTarget: number): boolean {
  return Math.abs(currentTime - seekTarget) < SEEK_HOLD_DISTANCE_S;
}

// The latest moment at or before `seconds` at which the progress row would look different: its
// time texts change on whole seconds, the slider's rounded value on half seconds, and the fill
// on each device pixel of a bar `barDevicePx` wide. The row is rendered from this instead of the
// reported position, so the status answers (40 a second) redraw it only when something in it
// moves. With no width known yet, the half seconds alone.
export function lastShownChange(seconds: number, duration: number, barDevicePx: number): number {
  const half = Math.floor(seconds * 2) / 2;
  if (!(duration > 0) || !(barDevicePx > 0)) return half;
  const perPixel = duration / barDevicePx;
  const pixel = Math.min(duration, Math.floor(seconds / perPixel) * perPixel);
  return Math.max(half, pixel);
}
