// The current book's cover in the player header, shown from its small picture.
import { useCoverThumbnail } from "../lib/coverThumbnail";
import type { TrackInfo } from "../lib/types";

const style = {
  width: 52,
  height: 52,
  borderRadius: 8,
  objectFit: "cover",
  boxShadow: "0 4px 12px var(--shadow-color)",
  flexShrink: 0,
} as const;

export function HeaderCover({ track }: { track: TrackInfo | null }) {
  const picture = useCoverThumbnail(track);
  return picture ? <img src={picture} alt="Cover Art" style={style} /> : null;
}
