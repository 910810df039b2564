// Draws a book's cover picture small: decoded once from its data URL, its centre square scaled
// into a canvas, and the full decode released before the small picture is handed back.

/** The largest size a cover is shown at, in CSS pixels: the player header's picture. */
export const COVER_LARGEST_CSS_PX = 52;

/** The small picture's side in device pixels: twice the largest shown size, so it stays sharp. */
export function thumbnailSide(devicePixelRatio: number): number {
  const ratio = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return Math.ceil(2 * COVER_LARGEST_CSS_PX * ratio);
}

/**
 * The part of a picture that a square box with `object-fit: cover` shows: its centred square.
 * Both places a cover is shown are square, so the small picture keeps only that part.
 */
export function centreSquare(width: number, height: number): { x: number; y: number; size: number } {
  const size = Math.min(width, height);
  return { x: (width - size) / 2, y: (height - size) / 2, size };
}

// The native side writes covers as "data:<type>;base64,<bytes>". Decoded a slice at a time into
// the blob's parts, so neither a second copy of the whole text nor one of the whole picture is
// made only to be collected later.
const BASE64_SLICE = 1 << 16; // characters, a multiple of 4

function dataUrlBlob(dataUrl: string): Blob {
  const match = /^data:([^;,]*);base64,/.exec(dataUrl);
  if (!match) throw new Error("not a base64 data URL");
  const start = match[0].length;
  const parts: BlobPart[] = [];
  for (let at = start; at < dataUrl.length; at += BASE64_SLICE) {
    const text = atob(dataUrl.slice(at, at + BASE64_SLICE));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    parts.push(bytes);
  }
  return new Blob(parts, { type: match[1] });
}

/** The cover as a small PNG data URL of at most `side` device pixels square. */
export async function drawCoverThumbnail(dataUrl: string, side: number): Promise<string> {
  // Decoded by an image element that no page shows, from a blob address dropped at the end.
  // (A bitmap from createImageBitmap kept its whole decode in memory after close() in the
  // web view, about 34 MiB for a 3000 px cover.)
  const address = URL.createObjectURL(dataUrlBlob(dataUrl));
  const picture = new Image();
  const canvas = document.createElement("canvas");
  try {
    picture.src = address;
    await picture.decode();
    const crop = centreSquare(picture.naturalWidth, picture.naturalHeight);
    const out = Math.max(1, Math.min(side, Math.round(crop.size)));
    canvas.width = out;
    canvas.height = out;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no 2D canvas");
    context.imageSmoothingQuality = "high";
    context.drawImage(picture, crop.x, crop.y, crop.size, crop.size, 0, 0, out, out);
    return canvas.toDataURL("image/png");
  } finally {
    URL.revokeObjectURL(address);
    picture.removeAttribute("src");
    // Drops the canvas's pixels now rather than at the next collection.
    canvas.width = 0;
    canvas.height = 0;
  }
}
