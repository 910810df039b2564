// Covers are shown small (the player header, a sidebar row), but a book's `artwork_data_url`
// holds the whole picture, often megabytes of text for thousands of pixels square. So a book's
// record enters the page with its cover already made small: the full picture is decoded once,
// for that, and neither its text nor its decode is kept.
import { drawCoverThumbnail, thumbnailSide } from "./coverPicture";
import type { TrackInfo } from "./types";

export type CoverDrawer = (dataUrl: string) => Promise<string>;

/**
 * Answers the book's record with its cover as the small picture (the record itself when it has
 * no cover). Covers are drawn one at a time, so opening many books holds one full decode at
 * once; a cover the page cannot decode is kept as given.
 */
export function smallCovers(draw: CoverDrawer): (track: TrackInfo) => Promise<TrackInfo> {
  let queue: Promise<unknown> = Promise.resolve();
  return (track) => {
    const source = track.artwork_data_url;
    if (!source) return Promise.resolve(track);
    const drawn = queue.then(() => draw(source)).then(
      (small) => ({ ...track, artwork_data_url: small }),
      () => track,
    );
    queue = drawn;
    return drawn;
  };
}

export const withSmallCover = smallCovers((dataUrl) => drawCoverThumbnail(dataUrl, thumbnailSide(window.devicePixelRatio)));
