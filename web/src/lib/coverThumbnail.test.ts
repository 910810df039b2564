import { centreSquare, thumbnailSide } from "./coverPicture";
import { coverThumbnails } from "./coverThumbnail";
import { track } from "./testing";

const FULL = "data:image/jpeg;base64,RlVMTA==";

describe("the small picture's size and crop", () => {
  it.each([
    ["an ordinary screen", 1, 104],
    ["a doubled screen", 2, 208],
    ["a fractional scale, rounded up", 1.25, 130],
    ["no ratio known", 0, 104],
    ["a ratio that is not a number", Number.NaN, 104],
  ])("%s: twice the header's 52 px in device pixels", (_name, ratio, side) => {
    expect(thumbnailSide(ratio)).toBe(side);
  });

  it.each([
    ["a square", 3000, 3000, { x: 0, y: 0, size: 3000 }],
    ["a wide picture keeps its middle", 3000, 2000, { x: 500, y: 0, size: 2000 }],
    ["a tall picture keeps its middle", 600, 1000, { x: 0, y: 200, size: 600 }],
  ])("%s", (_name, width, height, crop) => {
    expect(centreSquare(width, height)).toEqual(crop);
  });
});

describe("one small picture per book", () => {
  it("draws each book's cover once, however often it is asked for", async () => {
    const draw = vi.fn(async (url: string) => `small of ${url}`);
    const thumbnails = coverThumbnails(draw);
    const one = track("/b/one.mp3", { artwork_data_url: FULL });
    const other = track("/b/other.mp3", { artwork_data_url: "data:image/png;base64,T1RIRVI=" });
    expect(thumbnails.ready(one)).toBeNull();
    const answers = await Promise.all([thumbnails.make(one), thumbnails.make(one), thumbnails.make(other)]);
    await thumbnails.make(one);
    expect(answers).toEqual([`small of ${FULL}`, `small of ${FULL}`, "small of data:image/png;base64,T1RIRVI="]);
    expect(draw.mock.calls.map(([url]) => url)).toEqual([FULL, "data:image/png;base64,T1RIRVI="]);
    expect(thumbnails.ready(one)).toBe(`small of ${FULL}`);
  });

  it("a book opened again is a new record and gets its cover drawn anew", async () => {
    const draw = vi.fn(async () => "small");
    const thumbnails = coverThumbnails(draw);
    await thumbnails.make(track("/b/one.mp3", { artwork_data_url: FULL }));
    await thumbnails.make(track("/b/one.mp3", { artwork_data_url: FULL }));
    expect(draw).toHaveBeenCalledTimes(2);
  });

  it("a book without a cover draws nothing", async () => {
    const draw = vi.fn(async () => "small");
    const thumbnails = coverThumbnails(draw);
    const plain = track("/b/plain.mp3");
    expect(await thumbnails.make(plain)).toBeNull();
    expect(thumbnails.ready(plain)).toBeNull();
    expect(draw).not.toHaveBeenCalled();
  });

  it("a cover the page cannot decode is shown as given", async () => {
    const thumbnails = coverThumbnails(() => Promise.reject(new Error("undecodable")));
    const broken = track("/b/broken.mp3", { artwork_data_url: FULL });
    expect(await thumbnails.make(broken)).toBe(FULL);
    expect(thumbnails.ready(broken)).toBe(FULL);
  });
});
