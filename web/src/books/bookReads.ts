// The reads that bring a book into the page, shared by opening, the recent list and the restore.
import { api } from "../lib/api";
import { withSmallCover } from "../lib/coverThumbnail";
import type { Note, TrackInfo } from "../lib/types";
import type { LeftOutFile } from "./messages";

// The books at these paths as scanned, in order, with those that could not be read left out
// (each with the native side's text). Each cover is made small while the next book is scanned.
// `scan` reads one book's record (the native scan unless the caller follows each one).
export async function scanBooks(
  paths: string[],
  scan: (path: string) => Promise<TrackInfo> = api.scanTrackMetadata,
): Promise<{ scanned: TrackInfo[]; leftOut: LeftOutFile[] }> {
  const scanned: Promise<TrackInfo>[] = [];
  const leftOut: LeftOutFile[] = [];
  for (const path of paths) {
    try {
      scanned.push(withSmallCover(await scan(path)));
    } catch (e) {
      console.error(`Failed to scan metadata for ${path}:`, e);
      leftOut.push({ path, error: e });
    }
  }
  return { scanned: await Promise.all(scanned), leftOut };
}

// What selecting a book starts from: its saved position and its notes; null when either could
// not be read (the failure goes to the console).
export async function readSelection(track: TrackInfo): Promise<{ saved: number | null; notes: Note[] } | null> {
  try {
    const saved = await api.getSavedPosition(track.file_path);
    const notes = await api.getTrackNotes(track.file_path);
    return { saved, notes };
  } catch (e) {
    console.error("Select track error:", e);
    return null;
  }
}
