import { act, render } from "@testing-library/react";
import { drawCoverThumbnail } from "../lib/coverPicture";
import { liveAt, track } from "../lib/testing";
import { Sidebar } from "../transport";
import { HeaderCover } from "./HeaderCover";

// The browser's drawing is not in the test page; each cover "draws" to a small text of its own.
vi.mock("../lib/coverPicture", () => ({ drawCoverThumbnail: vi.fn(), thumbnailSide: () => 104 }));

const FULL = "data:image/jpeg;base64,RlVMTCBQSUNUVVJF";
const SMALL = "data:image/png;base64,U01BTEw=";

function showBoth(current: ReturnType<typeof track>, tracks = [current]) {
  return render(
    <>
      <HeaderCover track={current} />
      <Sidebar tracks={tracks} currentTrack={current} live={liveAt(0)} onSelectTrack={vi.fn()} onAddFiles={vi.fn()} onSeekChapter={vi.fn()} />
    </>,
  );
}

describe("covers shown from their small picture", () => {
  beforeEach(() => {
    vi.mocked(drawCoverThumbnail).mockReset();
  });

  it("the header and the book's row show the small picture, drawn once for both", async () => {
    let finish: (url: string) => void = () => {};
    vi.mocked(drawCoverThumbnail).mockImplementation(() => new Promise((done) => (finish = done)));
    const book = track("/b/covered.mp3", { artwork_data_url: FULL });
    const view = showBoth(book);
    // While it is drawn: no picture in the header, an empty tile holding the row's place.
    expect(view.container.querySelectorAll("img")).toHaveLength(0);
    expect(view.container.querySelector(".track-item svg")).toBeNull();
    await act(async () => finish(SMALL));
    const shown = Array.from(view.container.querySelectorAll("img"), (img) => [img.alt, img.getAttribute("src")]);
    expect(shown).toEqual([
      ["Cover Art", SMALL],
      ["cover", SMALL],
    ]);
    expect(vi.mocked(drawCoverThumbnail).mock.calls.map(([url]) => url)).toEqual([FULL]);
    expect(view.container.innerHTML).not.toContain(FULL);
  });

  it("coming back to a book shows its picture at once, without drawing it again", async () => {
    vi.mocked(drawCoverThumbnail).mockImplementation(async (url) => (url === FULL ? SMALL : "data:image/png;base64,T1RIRVI="));
    const covered = track("/b/covered.mp3", { artwork_data_url: FULL });
    const plain = track("/b/plain.mp3");
    const view = showBoth(covered, [covered, plain]);
    await act(async () => {});
    view.rerender(<HeaderCover track={plain} />);
    expect(view.container.querySelector("img")).toBeNull();
    view.rerender(<HeaderCover track={covered} />);
    expect(view.container.querySelector("img")?.getAttribute("src")).toBe(SMALL);
    expect(drawCoverThumbnail).toHaveBeenCalledTimes(1);
  });

  it("a book without a cover keeps the note tile and draws nothing", async () => {
    const view = showBoth(track("/b/plain.mp3"));
    await act(async () => {});
    expect(view.container.querySelector("img")).toBeNull();
    expect(view.container.querySelector(".track-item svg")).not.toBeNull();
    expect(drawCoverThumbnail).not.toHaveBeenCalled();
  });
});
