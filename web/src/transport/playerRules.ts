// The player's status poll and its auto-save of the position.

const POLL_PLAYING_MS = 25;
const POLL_IDLE_MS = 150;

export function pollPeriodMs(isPlaying: boolean): number {
  return isPlaying ? POLL_PLAYING_MS : POLL_IDLE_MS;
}

// Whether a status answer, taken at `now`, is due an auto-save of its position.
export function autoSaveDue(
  isPlaying: boolean,
  currentTime: number,
  now: number,
  lastAutoSaveAt: number,
  intervalSec: number,
): boolean {
  return isPlaying && currentTime > 0 && now - lastAutoSaveAt >= intervalSec * 1000;
}
