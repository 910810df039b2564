import { act, fireEvent, render, screen } from "@testing-library/react";
import { ModalFrame } from "../lib/ModalFrame";
import { liveAt, setupUser } from "../lib/testing";
import type { Chapter, TrackInfo } from "../lib/types";
import { Sidebar, type SidebarProps } from "./Sidebar";

const chapter = (id: number, start: number, end: number): Chapter => ({
  id,
  title: `Part ${id}`,
  start_time: start,
  end_time: end,
});

const book = (path: string, more: Partial<TrackInfo> = {}): TrackInfo => ({
  file_path: path,
  filename: path.split("/").pop() ?? path,
  title: null,
  artist: null,
  duration: 3725,
  last_position: null,
  chapters: [],
  artwork_data_url: null,
  channels: 2,
  ...more,
});

const withChapters = book("/books/tale.m4b", {
  title: "A Tale",
  artist: "Someone",
  chapters: [chapter(1, 10, 100), chapter(2, 100, 200), chapter(3, 200, 200), chapter(4, 200, 300)],
});

// `currentTime` stands for the reported position.
type Given = Partial<SidebarProps> & { currentTime?: number };

function setup({ currentTime = 0, ...overrides }: Given = {}) {
  const live = liveAt(currentTime);
  const props: SidebarProps = {
    tracks: [withChapters, book("/books/plain.mp3")],
    currentTrack: withChapters,
    live,
    onSelectTrack: vi.fn(),
    onAddFiles: vi.fn(),
    onSeekChapter: vi.fn(),
    ...overrides,
  };
  const view = render(<Sidebar {...props} />);
  const rerender = ({ currentTime: time, ...more }: Given) => {
    if (time !== undefined) act(() => live.set({ time }));
    Object.assign(props, more);
    view.rerender(<Sidebar {...props} />);
  };
  const aside = () => view.container.querySelector("aside") as HTMLElement;
  const activeChapters = () =>
    Array.from(view.container.querySelectorAll(".chapter-item.active"), (el) => el.querySelector(".chapter-title")?.textContent);
  return { props, view, rerender, aside, activeChapters };
}

function stubCapture(el: Element) {
  (el as HTMLElement).setPointerCapture = vi.fn();
}

describe("Sidebar chapters", () => {
  it.each([
    ["before the first chapter's start", 5, []],
    ["at the first start", 10, ["Part 1"]],
    ["exactly at an end: the chapter starting there", 100, ["Part 2"]],
    ["a chapter ending where it starts is never marked", 200, ["Part 4"]],
    ["at the last end", 300, []],
  ])("marks the chapter under the position: %s", (_name, time, expected) => {
    const { activeChapters } = setup({ currentTime: time });
    expect(activeChapters()).toEqual(expected);
  });

  it("follows the position as it changes", () => {
    const { rerender, activeChapters } = setup({ currentTime: 50 });
    expect(activeChapters()).toEqual(["Part 1"]);
    rerender({ currentTime: 150 });
    expect(activeChapters()).toEqual(["Part 2"]);
  });

  it("shows the count and seeks to a clicked chapter", () => {
    const { props } = setup();
    expect(screen.getByText("Chapters (4)")).toBeTruthy();
    const row = screen.getByTitle("Seek to 00:01:40");
    expect(row.querySelector(".chapter-time")?.textContent).toBe("00:01:40");
    fireEvent.click(row);
    expect(props.onSeekChapter).toHaveBeenCalledWith(withChapters.chapters[1]);
  });

  it("a book without chapters has no splitter or chapters panel and fills the height", () => {
    const plain = book("/books/plain.mp3");
    const { view } = setup({ tracks: [plain], currentTrack: plain });
    expect(view.container.querySelector(".sidebar-v-splitter")).toBeNull();
    expect(view.container.querySelector(".sidebar-middle-panel")).toBeNull();
    const top = view.container.querySelector(".sidebar-top-panel") as HTMLElement;
    expect([top.style.flexGrow, top.style.flexShrink, top.style.flexBasis]).toEqual(["1", "1", "100%"]);
  });
});

describe("Sidebar books", () => {
  it("with no books: count 0, the empty text, no chapters", () => {
    const { view } = setup({ tracks: [], currentTrack: null });
    expect(screen.getByText("Audio Files (0)")).toBeTruthy();
    expect(screen.getByText("No audio files loaded. Click Open to add WAV, MP3, M4A, or M4B files.")).toBeTruthy();
    expect(view.container.querySelector(".sidebar-v-splitter")).toBeNull();
  });

  it("rows show title or file name, artist or Unknown Artist, duration and the badge", () => {
    const { view } = setup();
    const rows = view.container.querySelectorAll(".track-item");
    expect(rows).toHaveLength(2);
    expect(rows[0].classList.contains("active")).toBe(true);
    expect(rows[1].classList.contains("active")).toBe(false);
    expect(rows[0].querySelector(".track-item-title")?.textContent).toBe("A Tale");
    expect(rows[0].textContent).toContain("M4B");
    expect(rows[1].querySelector(".track-item-title")?.textContent).toBe("plain.mp3");
    expect(rows[1].querySelector(".track-item-meta")?.textContent).toBe("Unknown Artist 01:02:05");
    expect(rows[1].textContent).toContain("MP3");
  });

  it("a book whose load failed says so in its row instead of its artist and length; the title and badge stay", () => {
    const { view } = setup({ failedPaths: new Set(["/books/plain.mp3"]) });
    const rows = view.container.querySelectorAll(".track-item");
    expect(rows[1].querySelector(".track-item-meta")?.textContent).toBe("Couldn't be opened");
    expect(rows[1].querySelector(".track-item-title")?.textContent).toBe("plain.mp3");
    expect(rows[1].textContent).toContain("MP3");
    expect(rows[0].querySelector(".track-item-meta")?.textContent).toBe("Someone 01:02:05");
  });

  it.each([
    ["beside listed books, after them", [withChapters], 1],
    ["in place of the empty text", [], 0],
  ])("a book being read has a busy row with its file name, outside the list of choices: %s", (_case, tracks, listed) => {
    const { view, props } = setup({
      tracks,
      currentTrack: null,
      readingPaths: ["/share/Long Book.mp3", "/share/Long Book.mp3", "C:\\share\\other.m4b"],
    });
    const reading = view.container.querySelectorAll(".track-item.reading");
    expect(Array.from(reading, (row) => row.querySelector(".track-item-title")?.textContent)).toEqual([
      "Long Book.mp3",
      "other.m4b",
    ]);
    expect(reading[0].getAttribute("aria-busy")).toBe("true");
    expect(reading[0].querySelector(".track-item-meta")?.textContent).toBe("Reading…");
    expect(reading[1].textContent).toContain("M4B");
    expect(screen.getByRole("status", { name: "Books being read" })).toBeTruthy();
    expect(view.container.querySelectorAll("[role='option']")).toHaveLength(listed);
    expect(screen.queryByText(/No audio files loaded/)).toBeNull();
    fireEvent.click(reading[0]);
    expect(props.onSelectTrack).not.toHaveBeenCalled();
  });

  it("clicking the current book's row selects it again; Open asks for files", () => {
    const { props, view } = setup();
    fireEvent.click(view.container.querySelectorAll(".track-item")[0]);
    expect(props.onSelectTrack).toHaveBeenCalledWith(withChapters);
    fireEvent.click(screen.getByTitle("Open Audio Files"));
    expect(props.onAddFiles).toHaveBeenCalledTimes(1);
  });
});

describe("Sidebar sizing", () => {
  const widthAfterDrag = (aside: HTMLElement, dx: number) => {
    const handle = aside.querySelector(".sidebar-h-resizer") as HTMLElement;
    stubCapture(handle);
    fireEvent.pointerDown(handle, { button: 0, clientX: 500, pointerId: 3 });
    expect(handle.setPointerCapture).toHaveBeenCalledWith(3);
    fireEvent.pointerMove(handle, { clientX: 500 + dx, pointerId: 3 });
    fireEvent.pointerUp(handle, { clientX: 500 + dx, pointerId: 3 });
    return aside.style.width;
  };

  it.each([
    ["a little wider", 80, "400px"],
    ["past the maximum", 1000, "560px"],
    ["past the minimum", -1000, "180px"],
  ])("the width handle: %s", (_name, dx, width) => {
    const { aside } = setup();
    expect(aside().style.width).toBe("320px");
    expect(widthAfterDrag(aside(), dx)).toBe(width);
    expect(aside().style.minWidth).toBe(width);
    expect(aside().style.maxWidth).toBe(width);
  });

  it("a move after the release changes nothing", () => {
    const { aside } = setup();
    widthAfterDrag(aside(), 80);
    fireEvent.pointerMove(aside().querySelector(".sidebar-h-resizer")!, { clientX: 900, pointerId: 3 });
    expect(aside().style.width).toBe("400px");
  });

  it("folding and unfolding restores the dragged width", () => {
    const { aside } = setup();
    widthAfterDrag(aside(), 80);
    fireEvent.click(screen.getByTitle("Collapse sidebar"));
    expect(aside().classList.contains("sidebar")).toBe(false);
    expect(aside().style.width).toBe("36px");
    expect(aside().querySelector(".sidebar-h-resizer")).toBeNull();
    fireEvent.click(screen.getByTitle("Expand sidebar"));
    expect(aside().classList.contains("sidebar")).toBe(true);
    expect(aside().style.width).toBe("400px");
  });

  describe("in a page too narrow for it beside the main column", () => {
    const pageWidth = (width: number) =>
      act(() => {
        Object.defineProperty(window, "innerWidth", { value: width, configurable: true });
        window.dispatchEvent(new Event("resize"));
      });
    afterEach(() => pageWidth(1024));
    const drawn = (aside: HTMLElement) => [aside.className, aside.style.width];

    it("narrows, then folds, and comes back at the listener's width", () => {
      const { aside } = setup();
      widthAfterDrag(aside(), 80);
      pageWidth(600);
      expect(drawn(aside())).toEqual(["sidebar", "280px"]);
      pageWidth(400);
      expect(drawn(aside())).toEqual(["sidebar-folded", "36px"]);
      pageWidth(1280);
      expect(drawn(aside())).toEqual(["sidebar", "400px"]);
    });

    it("the width handle's keys and range stop where the drawn width does", async () => {
      const { aside } = setup();
      pageWidth(600);
      const splitter = screen.getByRole("separator", { name: "Sidebar width" });
      expect([splitter.getAttribute("aria-valuemax"), splitter.getAttribute("aria-valuenow")]).toEqual(["280", "280"]);
      splitter.focus();
      await setupUser().keyboard("{ArrowLeft}");
      expect(aside().style.width).toBe("264px");
      await setupUser().keyboard("{End}");
      expect(aside().style.width).toBe("280px");
      pageWidth(1280);
      expect([aside().style.width, splitter.getAttribute("aria-valuemax")]).toEqual(["280px", "560"]);
    });

    it("unfolds over the main column and folds back, the listener's choice kept", () => {
      const { aside, view } = setup();
      pageWidth(400);
      fireEvent.click(screen.getByTitle("Expand sidebar"));
      expect(drawn(aside())).toEqual(["sidebar sidebar-overlaid", "320px"]);
      // The folded strip keeps its place beside the sidebar drawn over the column.
      expect((view.container.firstElementChild as HTMLElement).style.width).toBe("36px");
      fireEvent.click(screen.getByTitle("Collapse sidebar"));
      expect(drawn(aside())).toEqual(["sidebar-folded", "36px"]);
      pageWidth(1280);
      expect(drawn(aside())).toEqual(["sidebar", "320px"]);
    });

    it("keeps the listener's fold when the room comes back, and unfolds over the column without it", () => {
      const { aside } = setup();
      fireEvent.click(screen.getByTitle("Collapse sidebar"));
      pageWidth(400);
      pageWidth(1280);
      expect(drawn(aside())).toEqual(["sidebar-folded", "36px"]);
      pageWidth(400);
      fireEvent.click(screen.getByTitle("Expand sidebar"));
      expect(drawn(aside())).toEqual(["sidebar sidebar-overlaid", "320px"]);
      pageWidth(1280);
      expect(drawn(aside())).toEqual(["sidebar", "320px"]);
    });
  });

  it.each([
    ["300 px down from 200 and 240: the lower panel held at 80", 300, 500 / 580, 80 / 580],
    ["300 px up: the upper panel held at 80", -300, 80 / 620, 540 / 620],
    ["40 px down", 40, 240 / 440, 200 / 440],
  ])("the splitter: %s", (_name, dy, topWeight, chapterWeight) => {
    const { aside } = setup({ currentTime: 50 });
    const top = aside().querySelector(".sidebar-top-panel") as HTMLElement;
    const lower = aside().querySelector(".sidebar-middle-panel") as HTMLElement;
    expect([top.style.flexGrow, lower.style.flexGrow]).toEqual(["1", "1.2"]);
    top.getBoundingClientRect = () => ({ height: 200 }) as DOMRect;
    lower.getBoundingClientRect = () => ({ height: 240 }) as DOMRect;
    const splitter = screen.getByTitle("Drag to resize panels");
    stubCapture(splitter);
    fireEvent.pointerDown(splitter, { button: 0, clientY: 300, pointerId: 4 });
    expect(splitter.setPointerCapture).toHaveBeenCalledWith(4);
    // The captured pointer's moves are handled on the sidebar element.
    fireEvent.pointerMove(aside(), { clientY: 300 + dy, pointerId: 4 });
    fireEvent.pointerUp(aside(), { clientY: 300 + dy, pointerId: 4 });
    expect(Number(top.style.flexGrow)).toBeCloseTo(topWeight, 6);
    expect(Number(lower.style.flexGrow)).toBeCloseTo(chapterWeight, 6);
    fireEvent.pointerMove(aside(), { clientY: 0, pointerId: 4 });
    expect(Number(top.style.flexGrow)).toBeCloseTo(topWeight, 6);
  });

  it("the weights are kept for the next book with chapters", () => {
    const plain = book("/books/plain.mp3");
    const { aside, rerender } = setup();
    const top = aside().querySelector(".sidebar-top-panel") as HTMLElement;
    top.getBoundingClientRect = () => ({ height: 200 }) as DOMRect;
    (aside().querySelector(".sidebar-middle-panel") as HTMLElement).getBoundingClientRect = () =>
      ({ height: 200 }) as DOMRect;
    const splitter = screen.getByTitle("Drag to resize panels");
    stubCapture(splitter);
    fireEvent.pointerDown(splitter, { clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(aside(), { clientY: 200, pointerId: 1 });
    fireEvent.pointerUp(aside(), { clientY: 200, pointerId: 1 });
    rerender({ currentTrack: plain });
    rerender({ currentTrack: withChapters });
    expect(Number((aside().querySelector(".sidebar-top-panel") as HTMLElement).style.flexGrow)).toBeCloseTo(0.75, 6);
  });
});

describe("the splitters by keyboard", () => {
  // The page's own arrow keys seek; a splitter's keys must not reach them.
  const pageKeys = vi.fn();
  beforeEach(() => window.addEventListener("keydown", pageKeys));
  afterEach(() => {
    window.removeEventListener("keydown", pageKeys);
    pageKeys.mockReset();
  });

  it.each([
    ["ArrowRight", 336],
    ["ArrowLeft", 304],
    ["Home", 180],
    ["End", 560],
    ["ArrowUp", 320],
  ])("the sidebar's width: %s gives %j px", async (key, width) => {
    const { aside } = setup();
    const splitter = screen.getByRole("separator", { name: "Sidebar width" });
    expect(splitter.tabIndex).toBe(0);
    expect(splitter.getAttribute("aria-orientation")).toBe("vertical");
    expect([splitter.getAttribute("aria-valuemin"), splitter.getAttribute("aria-valuemax")]).toEqual(["180", "560"]);
    expect(splitter.getAttribute("aria-valuenow")).toBe("320");
    splitter.focus();
    await setupUser().keyboard(`{${key}}`);
    expect(aside().style.width).toBe(`${width}px`);
    expect(splitter.getAttribute("aria-valuenow")).toBe(String(width));
    expect(pageKeys).toHaveBeenCalledTimes(key === "ArrowUp" ? 1 : 0);
  });

  it.each([
    ["ArrowDown", 216 / 440],
    ["ArrowUp", 184 / 440],
    ["Home", 80 / 440],
    ["End", 360 / 440],
    ["ArrowRight", 200 / 440],
  ])("the split between books and chapters: %s", async (key, share) => {
    const { aside } = setup({ currentTime: 50 });
    const top = aside().querySelector(".sidebar-top-panel") as HTMLElement;
    const lower = aside().querySelector(".sidebar-middle-panel") as HTMLElement;
    top.getBoundingClientRect = () => ({ height: 200 }) as DOMRect;
    lower.getBoundingClientRect = () => ({ height: 240 }) as DOMRect;
    const splitter = screen.getByRole("separator", { name: "Height of the book list" });
    expect(splitter.getAttribute("aria-orientation")).toBe("horizontal");
    expect(splitter.getAttribute("aria-valuenow")).toBe("45");
    act(() => splitter.focus());
    // The range it keeps: each panel at least 80 px of the 440.
    expect([splitter.getAttribute("aria-valuemin"), splitter.getAttribute("aria-valuemax")]).toEqual(["18", "82"]);
    await setupUser().keyboard(`{${key}}`);
    const weight = Number(top.style.flexGrow) / (Number(top.style.flexGrow) + Number(lower.style.flexGrow));
    expect(weight).toBeCloseTo(key === "ArrowRight" ? 1 / 2.2 : share, 6);
    expect(splitter.getAttribute("aria-valuenow")).toBe(String(Math.round(100 * (key === "ArrowRight" ? 1 / 2.2 : share))));
    expect(pageKeys).toHaveBeenCalledTimes(key === "ArrowRight" ? 1 : 0);
  });
});

describe("Sidebar by keyboard", () => {
  const third = book("/books/third.ogg", { title: "Third" });
  const given = (more: Given = {}) => setup({ tracks: [withChapters, book("/books/plain.mp3"), third], ...more });
  const focusedText = () => document.activeElement?.querySelector(".track-item-title, .chapter-title")?.textContent;
  // By its text: a query by role and name would be slow, and the names are checked once above.
  const rowOf = (title: string) => screen.getByText(title).closest<HTMLElement>(".track-item, .chapter-item")!;

  it("makes each list one Tab stop on its current row, announced by its title as the current one", () => {
    // The current book is the second row, so the stop is not simply the first.
    setup({ tracks: [book("/books/plain.mp3"), withChapters, third], currentTrack: withChapters, currentTime: 150 });
    const [books, chapterList] = screen.getAllByRole("listbox");
    expect(books.getAttribute("aria-labelledby")).toBeTruthy();
    expect(screen.getByRole("listbox", { name: "Audio Files (3)" })).toBe(books);
    expect(screen.getByRole("listbox", { name: "Chapters (4)" })).toBe(chapterList);
    const stops = (list: HTMLElement) =>
      Array.from(list.querySelectorAll<HTMLElement>("[role=option]")).filter((row) => row.tabIndex === 0);
    expect(stops(books).map((row) => row.textContent)).toEqual([expect.stringContaining("A Tale")]);
    const current = screen.getByRole("option", { name: "A Tale" });
    expect([current.getAttribute("aria-selected"), current.getAttribute("aria-current")]).toEqual(["true", "true"]);
    const other = screen.getByRole("option", { name: "plain.mp3" });
    expect([other.getAttribute("aria-selected"), other.getAttribute("aria-current")]).toEqual(["false", null]);
    expect(other.getAttribute("aria-describedby")).toBeTruthy();
    expect(stops(chapterList).map((row) => row.querySelector(".chapter-title")?.textContent)).toEqual(["Part 2"]);
    expect(screen.getByRole("option", { name: "Part 2" }).getAttribute("aria-current")).toBe("true");
  });

  it("marks and announces every chapter under the position, and rests the Tab stop on the first", () => {
    const overlapping = book("/books/overlap.m4b", { chapters: [chapter(1, 0, 100), chapter(2, 50, 150), chapter(3, 150, 200)] });
    const { view } = setup({ tracks: [overlapping], currentTrack: overlapping, currentTime: 60 });
    const rows = Array.from(view.container.querySelectorAll<HTMLElement>(".chapter-item"));
    expect(rows.map((r) => [r.classList.contains("active"), r.getAttribute("aria-current"), r.tabIndex])).toEqual([
      [true, "true", 0],
      [true, "true", -1],
      [false, null, -1],
    ]);
  });

  it("puts the chapters' Tab stop on the first row while no chapter is under the position", () => {
    const { view, rerender } = given({ currentTime: 5 });
    const stop = () => view.container.querySelector<HTMLElement>(".chapter-item[tabindex='0']")?.textContent;
    expect(stop()).toContain("Part 1");
    rerender({ currentTime: 250 });
    expect(stop()).toContain("Part 4");
  });

  it("moves with the arrows, Home and End, selects with Enter, and leaves Space to the page", async () => {
    const user = setupUser();
    const { props } = given({ currentTrack: withChapters });
    const pageKeys = vi.fn();
    window.addEventListener("keydown", pageKeys);
    try {
      screen.getByTitle("Collapse sidebar").focus();
      await user.tab();
      expect(focusedText()).toBe("A Tale");
      pageKeys.mockClear();
      await user.keyboard("{ArrowDown}");
      expect(focusedText()).toBe("plain.mp3");
      await user.keyboard("{End}");
      expect(focusedText()).toBe("Third");
      await user.keyboard("{ArrowDown}");
      expect(focusedText()).toBe("Third");
      await user.keyboard("{Home}");
      await user.keyboard("{ArrowUp}");
      expect(focusedText()).toBe("A Tale");
      await user.keyboard("{ArrowDown}{Enter}");
      expect(props.onSelectTrack).toHaveBeenLastCalledWith(props.tracks[1]);
      await user.keyboard("{ArrowDown} ");
      expect(props.onSelectTrack).toHaveBeenCalledTimes(1);
      expect(focusedText()).toBe("Third");
      // The row's keys stop at the row; Space, the seek arrows and the modified keys go on to the page.
      expect(pageKeys.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual([" "]);
      await user.keyboard("{ArrowLeft}{Control>}w{/Control}");
      expect(pageKeys.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual([" ", "ArrowLeft", "Control", "w"]);
    } finally {
      window.removeEventListener("keydown", pageKeys);
    }
  });

  it("seeks to a chapter with Enter, and Tab brings the focus back to the current row", async () => {
    const user = setupUser();
    const { props } = given({ currentTrack: withChapters, currentTime: 150 });
    // The row takes note of its focus in its state.
    act(() => rowOf("plain.mp3").focus());
    // The splitter between the lists is a Tab stop of its own.
    await user.tab();
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Height of the book list");
    await user.tab();
    expect(focusedText()).toBe("Part 2");
    await user.keyboard("{ArrowDown}{ArrowDown}{Enter}");
    expect(props.onSeekChapter).toHaveBeenCalledWith(withChapters.chapters[3]);
    // Out of the list and back: to the chapter under the position again.
    await user.tab({ shift: true });
    await user.tab({ shift: true });
    expect(focusedText()).toBe("A Tale");
    await user.tab();
    await user.tab();
    expect(focusedText()).toBe("Part 2");
  });

  it("a click selects without giving the row the focus, so Space after it is still the page's", async () => {
    const user = setupUser();
    const { props } = given({ currentTrack: withChapters, currentTime: 150 });
    const field = document.body.appendChild(document.createElement("input"));
    const pageKeys = vi.fn();
    window.addEventListener("keydown", pageKeys);
    try {
      field.focus();
      await user.click(screen.getByText("Third"));
      expect(props.onSelectTrack).toHaveBeenCalledWith(third);
      await user.click(screen.getByText("Part 4"));
      expect(props.onSeekChapter).toHaveBeenCalledWith(withChapters.chapters[3]);
      expect(document.activeElement).toBe(document.body);
      await user.keyboard(" ");
      expect(pageKeys.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual([" "]);
      expect(props.onSelectTrack).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", pageKeys);
      field.remove();
    }
  });

  it.each([
    ["another book is listed", [book("/books/plain.mp3")], ".track-item"],
    ["it was the only one", [], "[title='Open Audio Files']"],
  ])("gives the focus lost with a closed book to the book list when %s", (_name, left, css) => {
    const { view, rerender } = given({ currentTrack: withChapters });
    const elsewhere = document.body.appendChild(document.createElement("textarea"));
    elsewhere.focus();
    elsewhere.remove(); // the closed book's correction form, say
    rerender({ tracks: left, currentTrack: null });
    expect(document.activeElement).toBe(view.container.querySelector(css));
  });

  it("keeps a focus elsewhere when a book closes", () => {
    const { rerender } = given({ currentTrack: withChapters });
    const field = document.body.appendChild(document.createElement("input"));
    field.focus();
    rerender({ tracks: [third], currentTrack: null });
    expect(document.activeElement).toBe(field);
    field.remove();
  });

  it("keeps the focus on the toggle as the sidebar folds and unfolds", async () => {
    const user = setupUser();
    given();
    screen.getByTitle("Collapse sidebar").focus();
    await user.keyboard("{Enter}");
    expect(document.activeElement).toBe(screen.getByTitle("Expand sidebar"));
    await user.keyboard("{Enter}");
    expect(document.activeElement).toBe(screen.getByTitle("Collapse sidebar"));
  });

  // The sidebar with `current` as the current book, and a dialog over it while `dialog` holds
  // (the resume question after File → Open Recent, say).
  function underDialog() {
    const props: SidebarProps = {
      tracks: [withChapters, third],
      currentTrack: withChapters,
      live: liveAt(0),
      onSelectTrack: vi.fn(),
      onAddFiles: vi.fn(),
      onSeekChapter: vi.fn(),
    };
    const page = (current: TrackInfo, dialog: boolean) => (
      <>
        <Sidebar {...props} currentTrack={current} />
        {dialog && <ModalFrame label="question">answer</ModalFrame>}
      </>
    );
    const { rerender } = render(page(withChapters, false));
    return (current: TrackInfo, dialog: boolean) => rerender(page(current, dialog));
  }

  it("keeps the Tab stop on the row a closing dialog gives the focus back to", () => {
    const show = underDialog();
    rowOf("Third").focus();
    show(withChapters, true);
    expect(rowOf("Third").tabIndex).toBe(-1);
    show(withChapters, false);
    expect(document.activeElement).toBe(rowOf("Third"));
    expect(rowOf("Third").tabIndex).toBe(0);
  });

  // Answered, the question makes its book current, then closes.
  it.each([
    [
      "nothing (the menus leave the focus on the page itself)",
      () => (document.activeElement as HTMLElement | null)?.blur(),
      () => rowOf("Third"),
    ],
    [
      "another book's row, which gives it to the book made current",
      () => rowOf("A Tale").focus(),
      () => rowOf("Third"),
    ],
    [
      "a control, which keeps it",
      () => screen.getByTitle("Open Audio Files").focus(),
      () => screen.getByTitle("Open Audio Files"),
    ],
  ])("a book made current under a dialog opened over %s", (_name, focusBefore, focusAfter) => {
    const show = underDialog();
    focusBefore();
    show(withChapters, true);
    show(third, true);
    show(third, false);
    expect(document.activeElement).toBe(focusAfter());
  });

  it("keeps the Tab stop on a listed row when the focused row goes", () => {
    const { view, rerender } = given({ currentTrack: withChapters });
    act(() => rowOf("Third").focus());
    rerender({ tracks: [withChapters, book("/books/plain.mp3")] });
    const stops = view.container.querySelectorAll(".track-item[tabindex='0']");
    expect(Array.from(stops, (row) => row.querySelector(".track-item-title")?.textContent)).toEqual(["A Tale"]);
  });
});

describe("a book of 10,000 chapters, one every 30 ms", () => {
  const many = book("/books/many.mp3", {
    chapters: Array.from({ length: 10_000 }, (_, i) => chapter(i + 1, i * 0.03, (i + 1) * 0.03)),
  });
  const drawn = (container: HTMLElement) => Array.from(container.querySelectorAll<HTMLElement>(".chapter-item"));
  const titleOf = (row: Node | null | undefined) =>
    row instanceof Element ? row.querySelector(".chapter-title")?.textContent : undefined;

  it("draws a bounded number of rows, each telling its place in the whole list, the current one among them", () => {
    // At 150 s: chapter 5001.
    const { view } = setup({ tracks: [many], currentTrack: many, currentTime: 150.01 });
    const rows = drawn(view.container);
    expect(rows.length).toBeLessThanOrEqual(60);
    expect(screen.getByRole("listbox", { name: "Chapters (10000)" })).toBeTruthy();
    const current = view.container.querySelector(".chapter-item.active");
    expect([titleOf(current), current?.getAttribute("aria-posinset"), current?.getAttribute("aria-setsize")]).toEqual([
      "Part 5001",
      "5001",
      "10000",
    ]);
    expect((current as HTMLElement).tabIndex).toBe(0);
    expect(rows.every((r) => r.getAttribute("aria-setsize") === "10000")).toBe(true);
  });

  it("opens a book's list on its current chapter, drawing the rows around it", () => {
    // A list view 280 px tall: ten rows.
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(280);
    try {
      const { view, rerender } = setup({ tracks: [withChapters, many], currentTrack: withChapters, currentTime: 150.01 });
      rerender({ currentTrack: many });
      const list = screen.getByRole("listbox", { name: "Chapters (10000)" });
      expect(list.scrollTop).toBe(5000 * 28 - (280 - 28) / 2);
      const titles = drawn(view.container).map(titleOf);
      expect(titles).toContain("Part 5001");
      expect(titles).not.toContain("Part 1");
      expect(titles.length).toBeLessThanOrEqual(30);
    } finally {
      height.mockRestore();
    }
  });

  it("a new chapter under the position changes two rows", () => {
    const { view, rerender } = setup({ tracks: [many], currentTrack: many, currentTime: 0.1 });
    // Each change by the row it falls in (or the node itself, outside every row).
    const changed = new Set<Node>();
    const note = (records: MutationRecord[]) => {
      for (const { target } of records) {
        const element = target instanceof Element ? target : target.parentElement;
        changed.add(element?.closest(".chapter-item") ?? target);
      }
    };
    const observer = new MutationObserver(note);
    observer.observe(view.container, { subtree: true, attributes: true, childList: true, characterData: true });
    rerender({ currentTime: 0.13 });
    note(observer.takeRecords());
    observer.disconnect();
    expect([...changed].map(titleOf).sort()).toEqual(["Part 4", "Part 5"]);
    expect(titleOf(view.container.querySelector(".chapter-item.active"))).toBe("Part 5");
  });

  it("moves by keys to rows not drawn yet, which are drawn and take the focus", async () => {
    const user = setupUser();
    const { view, props } = setup({ tracks: [many], currentTrack: many, currentTime: 0.01 });
    act(() => drawn(view.container)[0].focus());
    await user.keyboard("{End}");
    expect([titleOf(document.activeElement), document.activeElement?.getAttribute("aria-posinset")]).toEqual([
      "Part 10000",
      "10000",
    ]);
    await user.keyboard("{ArrowUp}{Enter}");
    expect(props.onSeekChapter).toHaveBeenLastCalledWith(many.chapters[9998]);
    await user.keyboard("{Home}");
    expect(titleOf(document.activeElement)).toBe("Part 1");
    expect(drawn(view.container).length).toBeLessThanOrEqual(60);
  });
});
