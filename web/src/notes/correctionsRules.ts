// Sharing and importing corrections files: the file filter, the proposed name, and the count's wording.
import { displayTitle, fitFileName } from "../lib/fileNames";
import type { TrackInfo } from "../lib/types";

export const CORRECTIONS_FILE_FILTER = [{ name: "Corrections file", extensions: ["json"] }];

// The name proposed for a shared corrections file; characters no file name may hold become "-".
export function shareFileName(track: TrackInfo): string {
  return fitFileName(displayTitle(track).replace(/[\\/:*?<>|"]/g, "-"), " - corrections.json");
}

// "n correction" or "n corrections".
export function corrections(n: number): string {
  return `${n} correction${n === 1 ? "" : "s"}`;
}
