import { act, fireEvent, render } from "@testing-library/react";
import { liveAt, setupUser } from "../lib/testing";
import type { AudioLevels } from "../lib/types";
import { VuMeter, type VuMeterProps } from "./VuMeter";

// Animation frames driven by hand, with the frame times the test chooses.
let frames: Map<number, FrameRequestCallback>;
let nextFrameId: number;
let now: number;
let resizeCallbacks: ResizeObserverCallback[];

beforeEach(() => {
  frames = new Map();
  nextFrameId = 1;
  now = 1000;
  resizeCallbacks = [];
  vi.spyOn(performance, "now").mockImplementation(() => now);
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    const id = nextFrameId++;
    frames.set(id, cb);
    return id;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(cb: ResizeObserverCallback) {
        resizeCallbacks.push(cb);
      }
      observe() {}
      disconnect() {}
    },
  );
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(650);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function frameAt(t: number) {
  now = t;
  const pending = [...frames.values()];
  frames.clear();
  act(() => pending.forEach((cb) => cb(t)));
}

// Frames every `stepMs` up to `untilMs`.
function runFrames(fromMs: number, untilMs: number, stepMs = 16) {
  for (let t = fromMs; t <= untilMs; t += stepMs) frameAt(t);
}

const stereo = (left: number | null, peak: number | null = left): AudioLevels => ({
  left,
  right: left,
  left_peak: peak,
  right_peak: peak,
  channels: 2,
});

// `levels` stands for the levels of the last status.
type Given = Partial<VuMeterProps> & { levels?: AudioLevels | null };

function setup({ levels = null, ...props }: Given = {}) {
  const live = liveAt(0, levels);
  const all: VuMeterProps = { live, isPlaying: false, ...props };
  const view = render(<VuMeter {...all} />);
  const rerender = ({ levels: next, ...more }: Given) => {
    if (next !== undefined) act(() => live.set({ levels: next }));
    Object.assign(all, more);
    view.rerender(<VuMeter {...all} />);
  };
  const q = (sel: string) => Array.from(view.container.querySelectorAll<HTMLElement>(sel));
  // The share of the scale the first bar shows, read back from its clipping.
  const barPercent = (row = 0) => {
    const clip = q(".vu-bar-fill")[row].style.clipPath;
    const m = /inset\(0(?:px)? ([\d.e-]+)%/.exec(clip);
    return m ? 100 - Number(m[1]) : 100;
  };
  return { view, live, rerender, q, barPercent };
}

describe("VuMeter rows", () => {
  it.each([
    ["mono book", 1, ["M"], "40px"],
    ["stereo book", 2, ["L", "R"], "20px"],
    ["multichannel book", 6, ["L", "R"], "20px"],
    ["unknown channels", null, ["L", "R"], "20px"],
  ])("%s", (_name, channels, labels, height) => {
    const { q } = setup({ trackChannels: channels });
    expect(q(".vu-channel-label").map((el) => el.textContent)).toEqual(labels);
    expect(q(".vu-channel-row")[0].style.height).toBe(height);
    expect(q(".vu-bar-track")[0].style.height).toBe(`${parseInt(height) - 3}px`);
  });

  it("keeps one row after a mono book closes until levels bring another count", () => {
    const { rerender, q } = setup({ trackChannels: 1 });
    rerender({ trackChannels: undefined, trackId: undefined });
    expect(q(".vu-channel-label").map((el) => el.textContent)).toEqual(["M"]);
    rerender({ levels: stereo(0.5), isPlaying: true });
    expect(q(".vu-channel-label").map((el) => el.textContent)).toEqual(["L", "R"]);
  });
});

describe("VuMeter ballistics", () => {
  it("rises at once and falls at 45 dB/s when paused, reaching the floor after about 2.67 s", () => {
    const { rerender, barPercent } = setup({ levels: stereo(0.5), isPlaying: true });
    frameAt(1016);
    expect(barPercent()).toBeCloseTo(94.98, 2);
    rerender({ levels: stereo(1), isPlaying: true });
    frameAt(1032);
    expect(barPercent()).toBe(100);
    rerender({ levels: null, isPlaying: false });
    runFrames(1048, 1032 + 1000);
    // About 45 dB below full scale after one second: 75/120 of the scale.
    expect(barPercent()).toBeCloseTo(62.5, 0);
    runFrames(2048, 1032 + 2600);
    expect(barPercent()).toBeGreaterThan(0);
    runFrames(3648, 1032 + 2720);
    expect(barPercent()).toBe(0);
  });

  it("a first frame earlier than the first render does not lift the bars off the floor", () => {
    const { barPercent } = setup({ levels: null, isPlaying: false });
    frameAt(900);
    expect(barPercent()).toBe(0);
    frameAt(916);
    expect(barPercent()).toBe(0);
  });

  it("caps a frame's step after frames were held back", () => {
    const { rerender, barPercent } = setup({ levels: stereo(1), isPlaying: true });
    frameAt(1016);
    rerender({ levels: null, isPlaying: false });
    frameAt(11016); // ten seconds later: the bar falls 3.6 dB only
    expect(barPercent()).toBeCloseTo(100 - (3.6 / 120) * 100, 6);
  });

  it("accepts levels written as null", () => {
    const { barPercent, q } = setup({ levels: stereo(null, null), isPlaying: true });
    frameAt(1016);
    expect(barPercent()).toBe(0);
    expect(q(".vu-dynamic-peak")).toHaveLength(0);
    expect(q(".vu-static-peak")).toHaveLength(0);
  });

  it("markers: at 0 dB drawn at 99.5%, titled with one decimal; static peaks hold until a click", () => {
    const { rerender, q, view } = setup({ levels: stereo(0.5, 1), isPlaying: true });
    frameAt(1016);
    const dyn = q(".vu-dynamic-peak")[0];
    expect(dyn.style.left).toBe("99.5%");
    expect(dyn.title).toBe("Dynamic Peak: 0.0 dB");
    expect(q(".vu-static-peak")[0].title).toBe("Max Static Peak: 0.0 dB (Click to reset)");

    rerender({ levels: stereo(0.5, 0.5), isPlaying: true });
    runFrames(1032, 2032);
    expect(q(".vu-dynamic-peak")[0].title).toBe("Dynamic Peak: -6.0 dB");
    expect(q(".vu-static-peak")[0].title).toBe("Max Static Peak: 0.0 dB (Click to reset)");

    fireEvent.click(view.container.querySelector(".vu-meter-container")!);
    // Only the static peaks go; they come back from the next peak while playing.
    expect(q(".vu-static-peak")).toHaveLength(0);
    expect(q(".vu-dynamic-peak")).toHaveLength(2);
    frameAt(2048);
    expect(q(".vu-static-peak")[0].title).toBe("Max Static Peak: -6.0 dB (Click to reset)");
  });

  it("the static peaks are reset by a button the keyboard reaches, in a meter named as such whose scale is not read", async () => {
    const { q, view } = setup({ levels: stereo(0.5, 1), isPlaying: true });
    frameAt(1016);
    expect(q(".vu-static-peak")).toHaveLength(2);
    const meter = view.getByRole("group", { name: "VU meter" });
    const reset = view.getByRole("button", { name: "Reset the static peaks" });
    expect(meter.contains(reset)).toBe(true);
    expect(reset.tabIndex).toBe(0);
    expect(q(".vu-ticks-scale")[0].getAttribute("aria-hidden")).toBe("true");
    reset.focus();
    await setupUser().keyboard("{Enter}");
    expect(q(".vu-static-peak")).toHaveLength(0);
  });

  it.each([
    ["a new book", { trackId: "/b.mp3" }],
    ["a new range", { rangeDb: 60 }],
  ])("%s resets the static peaks", (_name, change) => {
    const { rerender, q } = setup({ levels: stereo(0.5, 1), isPlaying: true, trackId: "/a.mp3" });
    frameAt(1016);
    rerender({ isPlaying: false, levels: null });
    expect(q(".vu-static-peak")).toHaveLength(2);
    rerender(change);
    expect(q(".vu-static-peak")).toHaveLength(0);
  });

  it.each([
    ["both", 2, 2],
    ["dynamic", 2, 0],
    ["static", 0, 2],
    ["none", 0, 0],
  ])("peak mode %s", (mode, dynamic, stat) => {
    const { q } = setup({ levels: stereo(0.5, 0.7), isPlaying: true, peakMode: mode });
    frameAt(1016);
    expect(q(".vu-dynamic-peak")).toHaveLength(dynamic);
    expect(q(".vu-static-peak")).toHaveLength(stat);
    expect(q(".vu-bar-fill")).toHaveLength(2);
  });

  it("keeps one frame loop when new levels arrive while a frame renders, and shows them", () => {
    const { live, barPercent } = setup({ levels: stereo(0.5), isPlaying: true });
    for (let i = 1; i <= 5; i++) {
      now = 1000 + 16 * i;
      const pending = [...frames.values()];
      frames.clear();
      act(() => {
        live.set({ levels: stereo(1) });
        pending.forEach((cb) => cb(now));
      });
      expect(frames.size).toBe(1);
    }
    expect(barPercent()).toBe(100);
  });

  it("stops asking for frames when it goes away", () => {
    const { view } = setup({ levels: stereo(0.5), isPlaying: true });
    frameAt(1016);
    expect(frames.size).toBe(1);
    view.unmount();
    expect(frames.size).toBe(0);
  });
});

describe("VuMeter scale", () => {
  const labels = (q: (s: string) => HTMLElement[]) => q(".vu-tick-text").map((el) => el.dataset.text);

  it("120 dB at 650 px: 121 ticks, 41 major, labels every 6 dB", () => {
    const { q } = setup();
    expect(q(".vu-tick-item")).toHaveLength(121);
    expect(q(".vu-tick-item.major")).toHaveLength(41);
    expect(q(".vu-tick-line.minor")).toHaveLength(80);
    const l = labels(q);
    expect(l).toHaveLength(21);
    expect([l[0], l[l.length - 1]]).toEqual(["-120", "0"]);
    expect(q(".vu-tick-item")[60].style.left).toBe("50%");
  });

  it.each([
    [500, 11],
    [1100, 41],
    [0, 21], // a zero width is not taken
  ])("resized to %j px: %j labels", (width, count) => {
    const { q } = setup();
    act(() => resizeCallbacks[0]([{ contentRect: { width } } as ResizeObserverEntry], {} as ResizeObserver));
    expect(labels(q)).toHaveLength(count);
  });

  // A screen reader reads the meter's text from the page's text, hidden parts included: the
  // scale's labels and unit are drawn from attributes, so the meter holds no text beside its button.
  it("holds no text of its scale for a screen reader to read", () => {
    const { q } = setup();
    const meter = q(".vu-meter-container")[0];
    const walker = document.createTreeWalker(meter, NodeFilter.SHOW_TEXT);
    const read: string[] = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement?.closest("button")) read.push(node.textContent ?? "");
    }
    expect(read).toEqual([]);
    expect(q(".vu-scale-unit")[0].dataset.text).toBe("dB");
  });

  it("the fill carries the colour bands of the crossovers", () => {
    const { q } = setup({ yellowCrossoverDb: -3, redCrossoverDb: -12 });
    expect(q(".vu-bar-fill")[0].style.background).toContain("rgb(234, 179, 8) 97.5%, rgb(234, 179, 8) 97.5%, rgb(239, 68, 68) 97.5%");
  });
});
