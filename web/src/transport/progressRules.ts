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
