// Books' and files' names as the page shows and proposes them.

// The last component of a path with "\" or "/" separators; the whole path when that is empty.
export function fileNameOf(path: string): string {
  const pieces = path.split(/[\\/]/);
  const last = pieces[pieces.length - 1];
  return last === "" ? path : last;
}

// A book's name as the page shows it: its title, else its file name.
export function displayTitle(track: { title: string | null; filename: string | null }): string {
  return track.title || track.filename || "";
}

// The longest name a file may have on the systems the program runs on, in bytes of UTF-8.
export const MAX_FILE_NAME_BYTES = 255;

const utf8 = new TextEncoder();

// `stem` followed by `suffix`, the stem shortened as much as the whole needs to fit
// `maxBytes` bytes of UTF-8. The suffix is kept whole, and the stem loses whole characters
// from its end (a letter with its accents, an emoji with its joiners), never part of one.
export function fitFileName(stem: string, suffix: string, maxBytes: number = MAX_FILE_NAME_BYTES): string {
  const room = maxBytes - utf8.encode(suffix).length;
  if (utf8.encode(stem).length <= room) return stem + suffix;
  let kept = "";
  let used = 0;
  for (const { segment } of new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(stem)) {
    const size = utf8.encode(segment).length;
    if (used + size > room) break;
    kept += segment;
    used += size;
  }
  return kept + suffix;
}
