// The current book's cover in the player header (the record carries it already made small).
import { COVER_LARGEST_CSS_PX } from "../lib/coverPicture";
import type { TrackInfo } from "../lib/types";

// The size the small picture is made for.
const style = {
  width: COVER_LARGEST_CSS_PX,
  height: COVER_LARGEST_CSS_PX,
  borderRadius: 8,
  objectFit: "cover",
  boxShadow: "0 4px 12px var(--shadow-color)",
  flexShrink: 0,
} as const;

export function HeaderCover({ track }: { track: TrackInfo | null }) {
  const picture = track?.artwork_data_url;
  return picture ? <img src={picture} alt="Cover Art" style={style} /> : null;
}
