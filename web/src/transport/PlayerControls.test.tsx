import { act, fireEvent, render, screen } from "@testing-library/react";
import { liveAt } from "../lib/testing";
import { PlayerControls, type PlayerControlsProps } from "./PlayerControls";

const DURATION = 1000;

// `currentTime` stands for the reported position.
type Given = Partial<PlayerControlsProps> & { currentTime?: number };

function setup({ currentTime = 100, ...overrides }: Given = {}) {
  const live = liveAt(currentTime);
  const props: PlayerControlsProps = {
    isPlaying: true,
    live,
    duration: DURATION,
    volume: 1,
    speed: 1,
    seekBackwardSec: 5,
    seekForwardSec: 10,
    onTogglePlay: vi.fn(),
    onSeek: vi.fn(),
    onSeekRelative: vi.fn(),
    onPrevChapter: vi.fn(),
    onNextChapter: vi.fn(),
    onVolumeChange: vi.fn(),
    onSpeedChange: vi.fn(),
    ...overrides,
  };
  const view = render(<PlayerControls {...props} />);
  const hit = screen.getByRole("slider", { name: "Position in the book" });
  const bar = view.container.querySelector(".progress-bar") as HTMLElement;
  // The bar spans x 100..600, so one pixel is two seconds of the book.
  bar.getBoundingClientRect = () => ({ left: 100, width: 500, top: 0, height: 8, right: 600, bottom: 8, x: 100, y: 0, toJSON: () => ({}) });
  hit.setPointerCapture = vi.fn();
  const rerender = ({ currentTime: time, ...more }: Given) => {
    if (time !== undefined) act(() => live.set({ time }));
    Object.assign(props, more);
    view.rerender(<PlayerControls {...props} />);
  };
  const shownText = () => view.container.querySelectorAll(".progress-time")[0].textContent;
  const fillWidth = () => (view.container.querySelector(".progress-fill") as HTMLElement).style.width;
  const label = () => view.container.querySelector(".progress-label");
  return { props, live, view, hit, rerender, shownText, fillWidth, label };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("PlayerControls drag seeking", () => {
  it("follows the pointer while dragging, seeks once on release and holds the target", () => {
    vi.useFakeTimers();
    const { props, hit, rerender, shownText, fillWidth, label } = setup();

    fireEvent.pointerDown(hit, { button: 0, clientX: 350, pointerId: 7 });
    expect(hit.setPointerCapture).toHaveBeenCalledWith(7);
    expect(hit.classList.contains("dragging")).toBe(true);
    expect(shownText()).toBe("00:08:20");
    expect(label()?.textContent).toBe("00:08:20");

    // The captured pointer leaves the bar: the time holds at the end.
    fireEvent.pointerMove(hit, { clientX: 800, pointerId: 7 });
    expect(shownText()).toBe("00:16:40");
    expect(fillWidth()).toBe("100%");
    expect(props.onSeek).not.toHaveBeenCalled();

    fireEvent.pointerMove(hit, { clientX: 200, pointerId: 7 });
    fireEvent.pointerUp(hit, { clientX: 200, pointerId: 7 });
    expect(props.onSeek).toHaveBeenCalledTimes(1);
    expect(props.onSeek).toHaveBeenCalledWith(200);
    expect(hit.classList.contains("dragging")).toBe(false);

    // An old position arriving after the release does not pull the handle back.
    rerender({ currentTime: 101 });
    expect(shownText()).toBe("00:03:20");
    expect(fillWidth()).toBe("20%");

    // A position within 1.5 s of the target drops it at once.
    rerender({ currentTime: 199 });
    expect(shownText()).toBe("00:03:19");
  });

  it.each([
    // reported position, whether the released target of 200 s is dropped
    [198.51, true],
    [198.99, true],
    [201.49, true],
    [198.5, false],
    [201.5, false],
  ])("a reported position of %s s against a target of 200 s drops it: %s", (reported, dropped) => {
    vi.useFakeTimers();
    const { hit, rerender, shownText } = setup();
    fireEvent.pointerDown(hit, { button: 0, clientX: 200, pointerId: 1 });
    fireEvent.pointerUp(hit, { clientX: 200, pointerId: 1 });
    // The row draws whole seconds, but the reported position is what is compared.
    rerender({ currentTime: reported });
    expect(shownText()).toBe(dropped ? `00:03:${String(Math.floor(reported) - 180).padStart(2, "0")}` : "00:03:20");
  });

  it("snaps back only after 1500 ms without a new position or target", () => {
    vi.useFakeTimers();
    const { hit, rerender, shownText } = setup();
    fireEvent.pointerDown(hit, { button: 0, clientX: 600, pointerId: 1 });
    fireEvent.pointerUp(hit, { clientX: 600, pointerId: 1 });
    expect(shownText()).toBe("00:16:40");

    act(() => vi.advanceTimersByTime(1000));
    rerender({ currentTime: 102 }); // a new far position restarts the wait
    act(() => vi.advanceTimersByTime(1000));
    expect(shownText()).toBe("00:16:40");
    act(() => vi.advanceTimersByTime(499));
    expect(shownText()).toBe("00:16:40");
    act(() => vi.advanceTimersByTime(1));
    expect(shownText()).toBe("00:01:42");
  });

  it.each([
    ["a secondary button", 2],
    ["the middle button", 1],
  ])("%s starts no drag", (_name, button) => {
    const { props, hit } = setup();
    fireEvent.pointerDown(hit, { button, clientX: 300, pointerId: 1 });
    fireEvent.pointerUp(hit, { clientX: 300, pointerId: 1 });
    expect(hit.classList.contains("dragging")).toBe(false);
    expect(props.onSeek).not.toHaveBeenCalled();
  });

  it("a cancelled pointer ends the drag without seeking", () => {
    const { props, hit, shownText } = setup();
    fireEvent.pointerDown(hit, { button: 0, clientX: 300, pointerId: 1 });
    fireEvent.pointerCancel(hit, { pointerId: 1 });
    fireEvent.pointerUp(hit, { clientX: 300, pointerId: 1 });
    expect(props.onSeek).not.toHaveBeenCalled();
    expect(hit.classList.contains("dragging")).toBe(false);
    expect(shownText()).toBe("00:01:40");
  });

  it("hovering shows a label without seeking; leaving removes it", () => {
    const { props, hit, label, shownText } = setup();
    fireEvent.pointerMove(hit, { clientX: 225, pointerId: 1 });
    expect(label()?.textContent).toBe("00:04:10");
    expect((label() as HTMLElement).style.left).toBe("25%");
    expect(shownText()).toBe("00:01:40");
    fireEvent.pointerLeave(hit);
    expect(label()).toBeNull();
    expect(props.onSeek).not.toHaveBeenCalled();
  });

  it("with an unknown duration: empty bar, 00:00:00, no label, pressing does nothing", () => {
    const { props, hit, view, fillWidth, label } = setup({ duration: 0, currentTime: 42 });
    fireEvent.pointerDown(hit, { button: 0, clientX: 300, pointerId: 1 });
    fireEvent.pointerMove(hit, { clientX: 350, pointerId: 1 });
    fireEvent.pointerUp(hit, { clientX: 350, pointerId: 1 });
    expect(props.onSeek).not.toHaveBeenCalled();
    expect(fillWidth()).toBe("0%");
    expect(label()).toBeNull();
    expect(view.container.querySelectorAll(".progress-time")[1].textContent).toBe("00:00:00");
    expect(hit.getAttribute("aria-valuemax")).toBe("0");
  });

  it("announces the shown position on the slider", () => {
    const { hit } = setup({ currentTime: 3725.6 });
    expect(hit.getAttribute("aria-valuenow")).toBe("3726");
    expect(hit.getAttribute("aria-valuetext")).toBe("01:02:05");
    expect(hit.getAttribute("aria-valuemax")).toBe("1000");
  });
});

describe("PlayerControls buttons", () => {
  it("skips by the preference values and names them in the titles", () => {
    const { props } = setup({ seekBackwardSec: 2.5, seekForwardSec: 15 });
    fireEvent.click(screen.getByTitle("Skip Backward 2.5s (Left Arrow)"));
    fireEvent.click(screen.getByTitle("Skip Forward 15s (Right Arrow)"));
    expect(props.onSeekRelative).toHaveBeenNthCalledWith(1, -2.5);
    expect(props.onSeekRelative).toHaveBeenNthCalledWith(2, 15);
  });

  it("play title follows the playing flag", () => {
    const { props, rerender } = setup({ isPlaying: true });
    fireEvent.click(screen.getByTitle("Pause (Space)"));
    expect(props.onTogglePlay).toHaveBeenCalledTimes(1);
    rerender({ isPlaying: false });
    expect(screen.getByTitle("Play (Space)").classList.contains("btn-play-main")).toBe(true);
  });

  it("mute goes to 0 and unmute to full volume", () => {
    const { props, rerender } = setup({ volume: 0.4 });
    expect(screen.getByTitle("Volume: 40%").classList.contains("volume-slider")).toBe(true);
    fireEvent.click(screen.getByTitle("Mute"));
    expect(props.onVolumeChange).toHaveBeenLastCalledWith(0);
    rerender({ volume: 0 });
    fireEvent.click(screen.getByTitle("Unmute"));
    expect(props.onVolumeChange).toHaveBeenLastCalledWith(1);
  });

  it("mute is one toggle button, said pressed while the volume is 0", () => {
    const { rerender } = setup({ volume: 0.4 });
    expect(screen.getByRole("button", { name: "Mute", pressed: false })).toBeTruthy();
    rerender({ volume: 0 });
    expect(screen.getByRole("button", { name: "Mute", pressed: true })).toBeTruthy();
  });

  it("the slider reports its value as a number", () => {
    const { props } = setup({ volume: 0.4 });
    fireEvent.change(screen.getByTitle("Volume: 40%"), { target: { value: "0.73" } });
    expect(props.onVolumeChange).toHaveBeenLastCalledWith(0.73);
  });

  it("speed pills: labels, the exact match is active, pressing the active one still reports", () => {
    const { props } = setup({ speed: 1.25 });
    const pills = screen.getByTitle("Playback Speed").querySelectorAll(".pill-option");
    expect(Array.from(pills, (p) => p.textContent)).toEqual(["0.75x", "1x", "1.25x", "1.5x", "2x"]);
    expect(Array.from(pills, (p) => p.classList.contains("active"))).toEqual([false, false, true, false, false]);
    // The chosen speed is said, not only shown by colour.
    expect(Array.from(pills, (p) => p.getAttribute("aria-pressed"))).toEqual(["false", "false", "true", "false", "false"]);
    fireEvent.click(pills[2]);
    expect(props.onSpeedChange).toHaveBeenCalledWith(1.25);
  });

  it("without a book the transport is off but volume and speed stay usable", () => {
    const { props } = setup({ disabled: true, duration: 0 });
    for (const title of ["Previous Chapter", "Skip Backward 5s (Left Arrow)", "Pause (Space)", "Skip Forward 10s (Right Arrow)", "Next Chapter"]) {
      expect((screen.getByTitle(title) as HTMLButtonElement).disabled).toBe(true);
    }
    fireEvent.click(screen.getByTitle("Mute"));
    fireEvent.click(screen.getByText("2x"));
    expect(props.onVolumeChange).toHaveBeenCalledWith(0);
    expect(props.onSpeedChange).toHaveBeenCalledWith(2);
  });
});

describe("PlayerControls under a moving position", () => {
  it("a new position changes the progress row only, not the buttons, the volume slider or the pills", () => {
    const { live, view } = setup({ currentTime: 100 });
    const changes = new MutationObserver(() => {});
    changes.observe(view.container, { subtree: true, attributes: true, childList: true, characterData: true });
    for (const time of [101.2, 102.5, 103.9]) act(() => live.set({ time }));
    const records = changes.takeRecords();
    changes.disconnect();
    const progress = view.container.querySelector(".progress-container")!;
    expect(records.length).toBeGreaterThan(0);
    expect(records.filter((r) => !progress.contains(r.target))).toEqual([]);
    expect(view.container.querySelector(".progress-time")?.textContent).toBe("00:01:43");
  });

  it("answers that leave the row looking the same change nothing in it", () => {
    const { live, view, hit } = setup({ currentTime: 100 });
    const changes = new MutationObserver(() => {});
    changes.observe(view.container, { subtree: true, attributes: true, childList: true, characterData: true });
    for (const time of [100.025, 100.2, 100.3, 100.475]) act(() => live.set({ time }));
    expect(changes.takeRecords()).toEqual([]);
    // Half past: the slider's rounded value moves on.
    act(() => live.set({ time: 100.5 }));
    expect(changes.takeRecords().length).toBeGreaterThan(0);
    changes.disconnect();
    expect(hit.getAttribute("aria-valuenow")).toBe("101");
  });
});
