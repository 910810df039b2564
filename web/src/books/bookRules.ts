// The books flow's small rules: which files the open dialog offers, the offer to resume, the list's merge.
import type { TrackInfo } from "../lib/types";

const RESUME_THRESHOLD_SEC = 5;

export const AUDIO_FILES_FILTER = [
  { name: "Audio Files", extensions: ["wav", "mp3", "m4a", "m4b", "flac", "ogg", "aac"] },
];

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
