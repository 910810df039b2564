// Covers are shown small (the player header, a sidebar row), but a book's `artwork_data_url`
// holds the whole picture, often thousands of pixels square, and every image element showing
// it keeps a full decode alive. So each book's cover is made once into a small picture, shared
// by every place that shows it, and the full picture is decoded only for that.
import { useEffect, useState } from "react";
import { drawCoverThumbnail, thumbnailSide } from "./coverPicture";
import type { TrackInfo } from "./types";

export interface CoverThumbnails {
  /** The book's small picture once made; null before that and for a book without a cover. */
  ready(track: TrackInfo): string | null;
  /** Starts making the book's small picture, once per book, and answers it (null without a cover). */
  make(track: TrackInfo): Promise<string | null>;
}

// Keyed by the book's record, which stays the same object while the book is open; a book closed
// and opened again is scanned anew, and a record no longer held takes its picture with it.
export function coverThumbnails(draw: (dataUrl: string) => Promise<string>): CoverThumbnails {
  const pending = new WeakMap<TrackInfo, Promise<string>>();
  const made = new WeakMap<TrackInfo, string>();
  return {
    ready: (track) => made.get(track) ?? null,
    make(track) {
      const source = track.artwork_data_url;
      if (!source) return Promise.resolve(null);
      let picture = pending.get(track);
      if (!picture) {
        // A picture the page cannot decode could not be drawn either: it is shown as given.
        picture = draw(source)
          .catch(() => source)
          .then((url) => {
            made.set(track, url);
            return url;
          });
        pending.set(track, picture);
      }
      return picture;
    },
  };
}

const shared = coverThumbnails(async (dataUrl) => drawCoverThumbnail(dataUrl, thumbnailSide(window.devicePixelRatio)));

/** The small picture of the book's cover to show, or null while it is made or without a cover. */
export function useCoverThumbnail(track: TrackInfo | null): string | null {
  const [, pictureMade] = useState(0);
  const shown = track ? shared.ready(track) : null;
  useEffect(() => {
    if (!track?.artwork_data_url) return;
    let live = true;
    // Also when another place's request finished between this render and this effect.
    void shared.make(track).then((picture) => {
      if (live && picture !== shown) pictureMade((n) => n + 1);
    });
    return () => {
      live = false;
    };
  }, [track, shown]);
  return shown;
}
