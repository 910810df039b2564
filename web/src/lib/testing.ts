// Records shaped as the native side answers them, and helpers, for page tests.
import userEvent, { PointerEventsCheckLevel } from "@testing-library/user-event";
import { LivePlayback } from "./livePlayback";
import type { AudioLevels, TrackInfo } from "./types";

// A scanned book: 600 s, stereo, no tags.
export function track(path: string, extra: Partial<TrackInfo> = {}): TrackInfo {
  return {
    file_path: path,
    filename: path.split("/").pop()!,
    title: null,
    artist: null,
    duration: 600,
    last_position: null,
    chapters: [],
    artwork_data_url: null,
    channels: 2,
    ...extra,
  };
}

// user-event for page tests: no pause between its steps, so it needs no timers, real or fake; and
// no pointer-events check, which reads the computed style of every ancestor on each pointer step
// and could never fail here (the pages' style sheet is not loaded in tests).
export function setupUser() {
  return userEvent.setup({ delay: null, pointerEventsCheck: PointerEventsCheckLevel.Never });
}

// Resolves once `element` has the focus: at once when it has it, otherwise on its focus event
// (pages that focus a field from a timer after it appears).
export function focused(element: Element): Promise<void> {
  if (document.activeElement === element) return Promise.resolve();
  return new Promise((resolve) => element.addEventListener("focus", () => resolve(), { once: true }));
}

// The position and levels as a status answer would have reported them.
export function liveAt(time: number, levels: AudioLevels | null = null): LivePlayback {
  const live = new LivePlayback();
  live.set({ time, levels });
  return live;
}
