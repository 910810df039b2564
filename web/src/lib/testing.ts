// Records for page tests, shaped as the native side answers them.
import type { TrackInfo } from "./types";

// A scanned book: 600 s, stereo, no tags.
export function track(path: string, extra: Partial<TrackInfo> = {}): TrackInfo {
  return {
    file_path: path,
    filename: path.split("/").pop()!,
    title: null,
    artist: null,
    duration: 600,
    last_position: null,
    chapters: [],
    artwork_data_url: null,
    channels: 2,
    ...extra,
  };
}
