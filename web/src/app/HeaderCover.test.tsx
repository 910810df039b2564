import { render } from "@testing-library/react";
import { liveAt, track } from "../lib/testing";
import { Sidebar } from "../transport";
import { HeaderCover } from "./HeaderCover";

// A record's cover is already its small picture when it reaches the panels.
const SMALL = "data:image/png;base64,U01BTEw=";

function showBoth(current: ReturnType<typeof track>) {
  return render(
    <>
      <HeaderCover track={current} />
      <Sidebar tracks={[current]} currentTrack={current} live={liveAt(0)} onSelectTrack={vi.fn()} onAddFiles={vi.fn()} onSeekChapter={vi.fn()} />
    </>,
  );
}

describe("covers in the header and the book's row", () => {
  it("both show the record's picture", () => {
    const view = showBoth(track("/b/covered.mp3", { artwork_data_url: SMALL }));
    const shown = Array.from(view.container.querySelectorAll("img"), (img) => [img.alt, img.getAttribute("src")]);
    expect(shown).toEqual([
      ["Cover Art", SMALL],
      ["cover", SMALL],
    ]);
  });

  it("a book without a cover has no header picture and the note tile in its row", () => {
    const view = showBoth(track("/b/plain.mp3"));
    expect(view.container.querySelector("img")).toBeNull();
    expect(view.container.querySelector(".track-item svg")).not.toBeNull();
  });
});
