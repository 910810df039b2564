// The current book's cover in the player header (the record carries it already made small).
import { COVER_LARGEST_CSS_PX } from "../lib/coverPicture";
import type { TrackInfo } from "../lib/types";

// The size the small picture is made for; the rest of its look is in the sheet.
const size = { width: COVER_LARGEST_CSS_PX, height: COVER_LARGEST_CSS_PX };

export function HeaderCover({ track }: { track: TrackInfo | null }) {
  const picture = track?.artwork_data_url;
  return picture ? <img src={picture} alt="Cover Art" className="header-cover" style={size} /> : null;
}
