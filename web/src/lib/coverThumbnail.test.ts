import { centreSquare, thumbnailSide } from "./coverPicture";
import { smallCovers } from "./coverThumbnail";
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

describe("a book's record made with its small cover", () => {
  // A drawing that finishes when the test says, recording which picture it was given.
  function controlledDraw() {
    const started: string[] = [];
    const finish: ((small: string) => void)[] = [];
    const draw = vi.fn((url: string) => {
      started.push(url);
      return new Promise<string>((done) => finish.push(done));
    });
    return { draw, started, finish };
  }

  it("answers a new record that differs only in its picture, drawn from the full one", async () => {
    const withSmall = smallCovers(async (url) => `small of ${url}`);
    const book = track("/b/one.mp3", { artwork_data_url: FULL, title: "One" });
    const made = await withSmall(book);
    expect(made).toEqual({ ...book, artwork_data_url: `small of ${FULL}` });
    expect(book.artwork_data_url).toBe(FULL);
  });

  it("draws one cover at a time, in the order the books came", async () => {
    const { draw, started, finish } = controlledDraw();
    const withSmall = smallCovers(draw);
    const first = withSmall(track("/b/1.mp3", { artwork_data_url: "data:image/png;base64,MQ==" }));
    const second = withSmall(track("/b/2.mp3", { artwork_data_url: "data:image/png;base64,Mg==" }));
    await Promise.resolve();
    expect(started).toEqual(["data:image/png;base64,MQ=="]);
    finish[0]("small 1");
    expect((await first).artwork_data_url).toBe("small 1");
    await vi.waitFor(() => expect(started).toHaveLength(2));
    finish[1]("small 2");
    expect((await second).artwork_data_url).toBe("small 2");
  });

  it("a book without a cover is answered as it is, with nothing drawn", async () => {
    const draw = vi.fn(async () => "small");
    const plain = track("/b/plain.mp3");
    expect(await smallCovers(draw)(plain)).toBe(plain);
    expect(draw).not.toHaveBeenCalled();
  });

  it("a cover the page cannot decode is kept as given, and the next one is still drawn", async () => {
    const draw = vi.fn(async (url: string) => {
      if (url === FULL) throw new Error("undecodable");
      return "small";
    });
    const withSmall = smallCovers(draw);
    const broken = track("/b/broken.mp3", { artwork_data_url: FULL });
    const first = withSmall(broken);
    const next = withSmall(track("/b/next.mp3", { artwork_data_url: "data:image/png;base64,T1RIRVI=" }));
    expect(await first).toBe(broken);
    expect((await next).artwork_data_url).toBe("small");
  });
});
