import { StrictMode } from "react";
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_PREFERENCES, type AudioStatus, type TrackInfo } from "../lib/types";
import { fake } from "./testBridge";
import { panelProps, resetPanels, updaterState } from "./testPanels";
import { App } from "./App";

vi.mock("../bridge", async () => (await import("./testBridge")).bridgeMock);
vi.mock("../transport", async () => (await import("./testPanels")).transportMock);
vi.mock("../notes", async () => (await import("./testPanels")).notesMock);
vi.mock("../dialogs", async () => (await import("./testPanels")).dialogsMock);
vi.mock("../menus", async () => (await import("./testPanels")).menusMock);
vi.mock("../updates", async () => (await import("./testPanels")).updatesMock);

function track(path: string, extra: Partial<TrackInfo> = {}): TrackInfo {
  const filename = path.split("/").pop()!;
  return {
    file_path: path,
    filename,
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

function status(extra: Partial<AudioStatus> = {}): AudioStatus {
  return {
    is_playing: false,
    current_time: 0,
    duration: 600,
    volume: 1,
    speed: 1,
    current_track: null,
    levels: null,
    ...extra,
  };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await act(async () => {});
}

async function renderApp(): Promise<void> {
  render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  await settle();
}

beforeEach(() => {
  fake.reset();
  resetPanels();
  updaterState.checkForUpdates = vi.fn();
  fake.commands = {
    get_app_preferences: () => DEFAULT_PREFERENCES,
    get_recent_files: () => [],
    set_track_menu_enabled: () => null,
    get_audio_status: () => status(),
    get_saved_position: () => null,
    get_track_notes: () => [],
    load_track: () => status(),
    pause_audio: () => null,
  };
});

afterEach(() => {
  vi.useRealTimers();
  document.documentElement.removeAttribute("data-theme");
});

describe("page start", () => {
  it("shows the empty header and applies the stored theme", async () => {
    fake.commands.get_app_preferences = () => ({ ...DEFAULT_PREFERENCES, theme: "latte" });
    await renderApp();
    expect(screen.getByRole("heading", { name: "No Audio Loaded" })).toBeTruthy();
    expect(screen.getByText("Open an audio file to start playing")).toBeTruthy();
    expect(document.documentElement.getAttribute("data-theme")).toBe("latte");
    expect(panelProps.PlayerControls.disabled).toBe(true);
  });

  it("opens a chosen book and loads it paused", async () => {
    fake.commands.scan_track_metadata = ({ filePath }) => track(filePath as string, { title: "A Book" });
    fake.dialogAnswers.push(["/books/a.mp3"]);
    await renderApp();
    await act(async () => panelProps.Sidebar.onAddFiles());
    await settle();
    expect(fake.callsOf("load_track")).toEqual([{ filePath: "/books/a.mp3", startTime: 0, duration: 600 }]);
    expect(screen.getByRole("heading", { name: "A Book" })).toBeTruthy();
  });
});
