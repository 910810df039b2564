// The page shell's small decision rules, apart from React so they can be read and tested alone.
import { displayTitle, fitFileName } from "../lib/fileNames";
import type { TrackInfo } from "../lib/types";

const POLL_PLAYING_MS = 25;
const POLL_IDLE_MS = 150;
const RESUME_THRESHOLD_SEC = 5;
const DARK_THEMES = new Set(["mocha", "macchiato", "frappe"]);

export const AUDIO_FILES_FILTER = [
  { name: "Audio Files", extensions: ["wav", "mp3", "m4a", "m4b", "flac", "ogg", "aac"] },
];
export const CORRECTIONS_FILE_FILTER = [{ name: "Corrections file", extensions: ["json"] }];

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

// The theme the header's button switches to.
export function nextTheme(theme: string): string {
  return theme === "qm" ? "mocha" : "qm";
}

// Dark palettes show the sun (switch to light), the others the moon.
export function isDarkTheme(theme: string): boolean {
  return DARK_THEMES.has(theme);
}

// Whether selecting a book asks where to start: a saved position more than 5 s in and, for a
// known length, more than 5 s before the end.
export function shouldOfferResume(savedPosition: number | null | undefined, duration: number | null): boolean {
  if (typeof savedPosition !== "number" || !(savedPosition > RESUME_THRESHOLD_SEC)) return false;
  return !duration || savedPosition < duration - RESUME_THRESHOLD_SEC;
}

// `tracks` with the records appended whose path is not listed yet, keeping one per path.
export function appendNewTracks(tracks: TrackInfo[], records: TrackInfo[]): TrackInfo[] {
  const paths = new Set(tracks.map((t) => t.file_path));
  const added: TrackInfo[] = [];
  for (const r of records) {
    if (paths.has(r.file_path)) continue;
    paths.add(r.file_path);
    added.push(r);
  }
  return added.length === 0 ? tracks : [...tracks, ...added];
}

// The name proposed for a shared corrections file; characters no file name may hold become "-".
export function shareFileName(track: TrackInfo): string {
  return fitFileName(displayTitle(track).replace(/[\\/:*?<>|"]/g, "-"), " - corrections.json");
}

// "n correction" or "n corrections".
export function corrections(n: number): string {
  return `${n} correction${n === 1 ? "" : "s"}`;
}
