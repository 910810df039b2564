import { StrictMode } from "react";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_PREFERENCES, type AudioStatus, type ImportPreview, type ImportResult, type Note, type TrackInfo } from "../lib/types";
import { fileNameOf } from "../lib/fileNames";
import { fake, track } from "./testBridge";
import { hookInputs, panelProps, renderCounts, resetPanels, updaterState } from "./testPanels";
import { App } from "./App";
import { writePageSession, readPageSession } from "../books";
import { renderApp, settle } from "./testApp";

vi.mock("../bridge", async () => (await import("./testBridge")).bridgeMock);
vi.mock("../transport", async (original) => ({ ...(await original<object>()), ...(await import("./testPanels")).transportMock }));
vi.mock("../notes", async (original) => ({ ...(await original<object>()), ...(await import("./testPanels")).notesMock }));
vi.mock("../dialogs", async (original) => ({ ...(await original<object>()), ...(await import("./testPanels")).dialogsMock }));
vi.mock("../menus", async (original) => ({ ...(await original<object>()), ...(await import("./testPanels")).menusMock }));
// The update flow is the real one over the stood-in update logic and messages.
vi.mock("../updates", async (original) => ({ ...(await original<object>()), ...(await import("./testPanels")).updatesMock }));
vi.mock("../updates/useUpdater", async (original) => ({ ...(await original<object>()), ...(await import("./testPanels")).updatesMock }));
vi.mock("../updates/messages", async () => (await import("./testPanels")).updatesMock);
// The browser's drawing is not in the test page: a cover "draws" to a short text naming it.
vi.mock("../lib/coverPicture", async (original) => ({
  ...(await original<typeof import("../lib/coverPicture")>()),
  drawCoverThumbnail: vi.fn(async (url: string) => `data:image/png;base64,small-${url.slice(-4)}`),
}));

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

// Intervals stay frozen unless a test drives the clock: with a real one the status poll answers
// whenever a busy machine lets 25 or 150 ms pass between two steps, and its calls and its
// position (the fake engine's 0) would land in the middle of what a test checks.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
});

// Every timer and the clock on fake time, for the tests of timed behaviour.
function useFakeClock(): void {
  vi.useRealTimers();
  vi.useFakeTimers();
}

beforeEach(() => {
  fake.reset();
  resetPanels();
  updaterState.checkForUpdates = vi.fn();
  // The engine's playing flag, so the status poll agrees with toggles and pauses.
  let playing = false;
  fake.commands = {
    get_app_preferences: () => DEFAULT_PREFERENCES,
    get_recent_files: () => [],
    set_track_menu_enabled: () => null,
    get_audio_status: () => status({ is_playing: playing }),
    get_saved_position: () => null,
    get_track_notes: () => [],
    load_track: () => {
      playing = false;
      return status();
    },
    toggle_playback: () => (playing = !playing),
    pause_audio: () => {
      playing = false;
      return null;
    },
  };
});

afterEach(() => {
  vi.useRealTimers();
  document.documentElement.removeAttribute("data-theme");
});

const errors = () => vi.mocked(console.error).mock.calls.map((c) => c.map(String).join(" "));

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.mocked(console.error).mockRestore();
});

// Opens the given paths through the open dialog (the Sidebar's Open button) and waits.
async function openThroughDialog(...paths: string[]): Promise<void> {
  fake.dialogAnswers.push(paths);
  await act(async () => panelProps.Sidebar.onAddFiles());
  await settle();
}

function scanAll(extra: (path: string) => Partial<TrackInfo> = () => ({})) {
  fake.commands.scan_track_metadata = ({ filePath }) => track(filePath as string, extra(filePath as string));
}

describe("page start", () => {
  it("shows the empty header, applies the stored theme and reads the recent list", async () => {
    fake.commands.get_app_preferences = () => ({ ...DEFAULT_PREFERENCES, theme: "latte" });
    fake.commands.get_recent_files = () => ["/b/x.mp3"];
    await renderApp();
    expect(screen.getByRole("heading", { name: "No Audio Loaded" })).toBeTruthy();
    expect(screen.getByText("Open an audio file to start playing")).toBeTruthy();
    expect(document.documentElement.getAttribute("data-theme")).toBe("latte");
    expect(panelProps.PlayerControls.disabled).toBe(true);
    expect(panelProps.FindBar.disabled).toBe(true);
    expect(fake.callsOf("set_track_menu_enabled").at(-1)).toEqual({ enabled: false });
  });

  it("with an empty stored theme sets qm, then the theme effect leaves the empty id", async () => {
    fake.commands.get_app_preferences = () => ({ ...DEFAULT_PREFERENCES, theme: "" });
    await renderApp();
    expect(document.documentElement.getAttribute("data-theme")).toBe("");
  });

  it.each([
    ["enabled", true, [false]],
    ["disabled", false, []],
  ])("with the update check %s, the quiet check runs at 5000 ms: %j", async (_case, enabled, expected) => {
    useFakeClock();
    fake.commands.get_app_preferences = () => ({ ...DEFAULT_PREFERENCES, check_for_updates: enabled });
    await renderApp();
    await act(async () => vi.advanceTimersByTime(4999));
    expect(updaterState.checkForUpdates).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(vi.mocked(updaterState.checkForUpdates).mock.calls.map((c) => c[0])).toEqual(expected);
  });

  it("starts no quiet check when the preferences cannot be read", async () => {
    useFakeClock();
    fake.commands.get_app_preferences = () => {
      throw "broken";
    };
    await renderApp();
    await act(async () => vi.advanceTimersByTime(6000));
    expect(updaterState.checkForUpdates).not.toHaveBeenCalled();
    expect(errors()).toContain("Error loading preferences: broken");
    expect(document.documentElement.getAttribute("data-theme")).toBe("qm");
  });

  it("cancels the page's context menu", async () => {
    await renderApp();
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe("status poll and auto-save", () => {
  async function openPlaying(interval: number, answers: () => AudioStatus) {
    useFakeClock();
    fake.commands.get_app_preferences = () => ({ ...DEFAULT_PREFERENCES, auto_save_interval_sec: interval });
    fake.commands.get_audio_status = answers;
    fake.commands.save_playback_position = () => null;
    scanAll();
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fake.calls = [];
  }

  async function tick(ms: number) {
    await act(async () => vi.advanceTimersByTimeAsync(ms));
  }

  it("polls every 150 ms while paused and every 25 ms while playing", async () => {
    let playing = false;
    await openPlaying(5, () => status({ is_playing: playing, current_time: 1 }));
    await tick(149);
    expect(fake.callsOf("get_audio_status")).toHaveLength(0);
    await tick(1);
    expect(fake.callsOf("get_audio_status")).toHaveLength(1);
    playing = true;
    await tick(150);
    expect(panelProps.PlayerControls.isPlaying).toBe(true);
    fake.calls = [];
    await tick(100);
    expect(fake.callsOf("get_audio_status")).toHaveLength(4);
  });

  it("makes no calls without a current book", async () => {
    useFakeClock();
    await renderApp();
    await tick(1000);
    expect(fake.callsOf("get_audio_status")).toHaveLength(0);
  });

  it("takes the answer's position and levels, but not a duration of 0", async () => {
    const levels = { left: 0.5, right: 0.25, left_peak: 0.6, right_peak: 0.3, channels: 2 };
    await openPlaying(5, () => status({ is_playing: true, current_time: 42, duration: 0, levels }));
    await tick(150);
    expect(panelProps.PlayerControls.live.time).toBe(42);
    expect(panelProps.PlayerControls.duration).toBe(600);
    expect(panelProps.VuMeter.live.levels).toEqual(levels);
  });

  it("answers that move only the position and the levels re-render no panel; their readers see them", async () => {
    let position = 1;
    const levels = () => ({ left: 0.5, right: 0.25, left_peak: 0.6, right_peak: 0.3, channels: 2 });
    await openPlaying(5, () => status({ is_playing: true, current_time: (position += 0.025), duration: 600, levels: levels() }));
    await tick(150); // the first answer says playing
    const before = { ...renderCounts };
    const polled = fake.callsOf("get_audio_status").length;
    for (let i = 0; i < 10; i++) await tick(25);
    expect(fake.callsOf("get_audio_status").length - polled).toBe(10);
    expect(renderCounts).toEqual(before);
    const { live } = panelProps.PlayerControls;
    expect(live.time).toBeCloseTo(position, 6);
    expect(live.levels).toEqual(levels());
    for (const panel of ["Sidebar", "FindBar", "NotesPanel", "VuMeter"]) expect(panelProps[panel].live).toBe(live);
  });

  it.each([
    ["interval 5 s: the first playing answer saves, then once per 5 s", 5, 1000, 1],
    ["interval 5 s over 5.2 s of playing", 5, 5200, 2],
    ["interval 0: every playing answer saves", 0, 250, 10],
  ])("%s", async (_case, interval, playMs, saves) => {
    await openPlaying(interval, () => status({ is_playing: true, current_time: 7, duration: 600 }));
    await tick(150); // the first paused-period tick sees playback
    await tick(playMs - 25);
    expect(fake.callsOf("save_playback_position")).toHaveLength(saves);
    expect(fake.callsOf("save_playback_position")[0]).toEqual({ filePath: "/b/a.mp3", position: 7, duration: 600 });
  });

  it("saves nothing while paused or at position 0, and a failed save waits for the next interval", async () => {
    let answer = status({ is_playing: false, current_time: 9 });
    await openPlaying(5, () => answer);
    await tick(600);
    answer = status({ is_playing: true, current_time: 0 });
    await tick(600);
    expect(fake.callsOf("save_playback_position")).toHaveLength(0);
    fake.commands.save_playback_position = () => {
      throw "Failed to save history.json: disk full";
    };
    answer = status({ is_playing: true, current_time: 3 });
    await tick(1000);
    expect(fake.callsOf("save_playback_position")).toHaveLength(1);
    expect(errors()).toContain("Status poll error: Failed to save history.json: disk full");
  });
});

describe("playback and preferences", () => {
  it("does nothing without a current book", async () => {
    await renderApp();
    await act(async () => {
      panelProps.PlayerControls.onTogglePlay();
      panelProps.PlayerControls.onSeek(10);
      panelProps.PlayerControls.onSeekRelative(-5);
    });
    expect(fake.callsOf("toggle_playback")).toHaveLength(0);
    expect(fake.callsOf("seek_audio_to")).toHaveLength(0);
    expect(fake.callsOf("seek_audio_relative")).toHaveLength(0);
  });

  it("takes the answers of toggle and seeks; a failure leaves the state", async () => {
    scanAll();
    fake.commands.seek_audio_to = ({ seconds }) => seconds;
    fake.commands.seek_audio_relative = () => {
      throw "Cannot open file: gone";
    };
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    await act(async () => panelProps.PlayerControls.onTogglePlay());
    expect(panelProps.PlayerControls.isPlaying).toBe(true);
    await act(async () => panelProps.Sidebar.onSeekChapter({ id: 2, title: "Two", start_time: 120, end_time: 240 }));
    expect(panelProps.PlayerControls.live.time).toBe(120);
    await act(async () => panelProps.PlayerControls.onSeekRelative(10));
    expect(panelProps.PlayerControls.live.time).toBe(120);
    expect(errors()).toContain("Seek relative error: Cannot open file: gone");
  });

  it("keeps volume and speed as set, whatever the command answers", async () => {
    fake.commands.set_audio_volume = () => null;
    fake.commands.set_audio_speed = () => null;
    await renderApp();
    await act(async () => {
      panelProps.PlayerControls.onVolumeChange(0.4);
      panelProps.PlayerControls.onSpeedChange(1.5);
    });
    expect(panelProps.PlayerControls.volume).toBe(0.4);
    expect(panelProps.PlayerControls.speed).toBe(1.5);
    expect(fake.callsOf("set_audio_volume")).toEqual([{ volume: 0.4 }]);
    expect(fake.callsOf("set_audio_speed")).toEqual([{ speed: 1.5 }]);
  });

  it.each([
    ["qm", "mocha", "Switch Theme (Current: QM)"],
    ["mocha", "qm", "Switch Theme (Current: MOCHA)"],
    ["latte", "qm", "Switch Theme (Current: LATTE)"],
    ["frappe", "qm", "Switch Theme (Current: FRAPPE)"],
  ])("the theme button on %s saves %s and tells every page", async (from, to, tooltip) => {
    fake.commands.get_app_preferences = () => ({ ...DEFAULT_PREFERENCES, theme: from });
    fake.commands.update_app_preferences = () => null;
    await renderApp();
    fireEvent.click(screen.getByTitle(tooltip));
    await settle();
    expect(fake.callsOf("update_app_preferences")).toEqual([{ prefs: { ...DEFAULT_PREFERENCES, theme: to } }]);
    expect(fake.emitted).toEqual([{ event: "theme_changed", payload: to }]);
    expect(document.documentElement.getAttribute("data-theme")).toBe(to);
  });

  it.each([
    ["only writing them failed: they apply for the run", "Failed to save preferences.json: denied", 30],
    ["the change was refused: nothing changed", "Could not lock preferences.json: I/O error. Nothing was changed.", 10],
  ])("a failed save says so and shows what the native side holds: %s", async (_name, error, held) => {
    fake.commands.update_app_preferences = () => {
      throw error;
    };
    await renderApp();
    fireEvent.click(screen.getByTitle("Preferences"));
    await settle();
    fake.commands.get_app_preferences = () => ({ ...DEFAULT_PREFERENCES, seek_forward_sec: held });
    await act(async () => panelProps.PreferencesDialog.onSave({ ...DEFAULT_PREFERENCES, seek_forward_sec: 30 }));
    await settle();
    expect(messageShown()).toMatchObject({ title: "Couldn't save preferences", warning: true });
    expect(screen.getByRole("dialog").textContent).toContain(error);
    expect(panelProps.PlayerControls.seekForwardSec).toBe(held);
    expect(fake.emitted).toEqual([]);
  });

  it("a failed save's read of what the native side holds does not undo a change made since", async () => {
    const held = deferred<unknown>();
    let saves = 0;
    fake.commands.update_app_preferences = () => {
      saves += 1;
      if (saves === 1) throw "Failed to save preferences.json: denied";
      return null;
    };
    await renderApp();
    fireEvent.click(screen.getByTitle("Preferences"));
    await settle();
    fake.commands.get_app_preferences = () => held.promise;
    await act(async () => panelProps.PreferencesDialog.onSave({ ...DEFAULT_PREFERENCES, seek_forward_sec: 30 }));
    await settle();
    await act(async () => panelProps.PreferencesDialog.onSave({ ...DEFAULT_PREFERENCES, seek_forward_sec: 45 }));
    await settle();
    held.resolve({ ...DEFAULT_PREFERENCES, seek_forward_sec: 30 });
    await settle();
    expect(panelProps.PlayerControls.seekForwardSec).toBe(45);
  });

  it.each([
    ["is told the data folder as read at the start", () => "/data/com.tarnhold.app", "/data/com.tarnhold.app"],
    ["is told no folder when it cannot be read", () => Promise.reject("no folder"), ""],
  ])("the Preferences dialog %s, and whether updates are configured", async (_name, folder, told) => {
    fake.commands.get_data_folder = folder;
    await renderApp();
    fireEvent.click(screen.getByTitle("Preferences"));
    await settle();
    expect(panelProps.PreferencesDialog).toMatchObject({ dataFolder: told, updatesConfigured: true });
  });

  it("previews a theme and reverts to the saved one", async () => {
    await renderApp();
    fireEvent.click(screen.getByTitle("Preferences"));
    await act(async () => panelProps.PreferencesDialog.onPreviewTheme("latte"));
    expect(document.documentElement.getAttribute("data-theme")).toBe("latte");
    await act(async () => panelProps.PreferencesDialog.onRevertTheme());
    expect(document.documentElement.getAttribute("data-theme")).toBe("qm");
    expect(fake.emitted.map((e) => e.payload)).toEqual(["latte", "qm"]);
  });
});

describe("native menu events", () => {
  it("with the Preferences dialog open, open, close and recent do nothing while find and shortcuts act", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fireEvent.click(screen.getByTitle("Preferences"));
    fake.calls = [];
    await act(async () => {
      fake.send("menu_file_open");
      fake.send("menu_file_close");
      fake.send("menu_recent_open", "/b/other.mp3");
    });
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual([]);
    await act(async () => {
      fake.send("menu_edit_find");
      fake.send("menu_help_shortcuts");
    });
    expect(panelProps.FindBar.open).toBe(true);
    expect(panelProps.ShortcutsDialog).toBeDefined();
  });

  it("listens to each event once under strict mode and stops listening when the page goes", async () => {
    const { unmount } = render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await settle();
    for (const event of ["menu_file_open", "menu_recent_open", "menu_help_guide", "menu_corrections_import"]) {
      expect(fake.listeners.get(event)?.size).toBe(1);
    }
    unmount();
    expect([...fake.listeners.values()].every((set) => set.size === 0)).toBe(true);
  });

  it("acts on the latest state: close after opening a book closes it", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    await act(async () => fake.send("menu_file_close"));
    await settle();
    expect(fake.callsOf("pause_audio")).toHaveLength(1);
    expect(screen.getByRole("heading", { name: "No Audio Loaded" })).toBeTruthy();
  });
});

// The message shown: its title, whether it warns, the names in bold and its paragraphs.
function messageShown() {
  const dialog = screen.getByRole("dialog");
  return {
    title: dialog.querySelector(".modal-title")?.textContent,
    warning: dialog.querySelector(".modal-title svg") !== null,
    bold: [...dialog.querySelectorAll(".modal-body strong")].map((e) => e.textContent),
    paragraphs: [...dialog.querySelectorAll(".modal-body p")].map((p) => p.textContent),
  };
}

describe("opening and selecting books", () => {
  it("opening three files of which the second fails lists the first and the third and selects the first", async () => {
    fake.commands.scan_track_metadata = ({ filePath }) => {
      if (filePath === "/b/2.mp3") throw "File does not exist: /b/2.mp3";
      return track(filePath as string);
    };
    await renderApp();
    await openThroughDialog("/b/1.mp3", "/b/2.mp3", "/b/3.mp3");
    expect(fake.callsOf("scan_track_metadata").map((a) => a.filePath)).toEqual(["/b/1.mp3", "/b/2.mp3", "/b/3.mp3"]);
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.file_path)).toEqual(["/b/1.mp3", "/b/3.mp3"]);
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/1.mp3");
    expect(fake.callsOf("load_track")).toEqual([{ filePath: "/b/1.mp3", startTime: 0, duration: 600 }]);
    expect(errors()).toContain("Failed to scan metadata for /b/2.mp3: File does not exist: /b/2.mp3");
    expect(fake.callsOf("get_recent_files").length).toBeGreaterThanOrEqual(2);
  });

  it.each([
    [
      "one file",
      ["/b/gone.mp3"],
      { title: "Couldn't open audiobook", bold: ["gone.mp3"], paragraphs: ["gone.mp3", "File does not exist: /b/gone.mp3"] },
    ],
    [
      "two files",
      ["/b/gone.mp3", "/b/locked.m4b"],
      {
        title: "Couldn't open 2 audiobooks",
        bold: ["gone.mp3", "locked.m4b"],
        paragraphs: ["gone.mp3", "File does not exist: /b/gone.mp3", "locked.m4b", "Cannot read file: /b/locked.m4b"],
      },
    ],
  ])("files left out of an opening are named in one message, with why: %s", async (_case, missing, shown) => {
    fake.commands.scan_track_metadata = ({ filePath }) => {
      if (filePath === "/b/gone.mp3") throw "File does not exist: /b/gone.mp3";
      if (filePath === "/b/locked.m4b") throw "Cannot read file: /b/locked.m4b";
      return track(filePath as string);
    };
    await renderApp();
    await openThroughDialog(missing[0], "/b/good.mp3", ...missing.slice(1));
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.file_path)).toEqual(["/b/good.mp3"]);
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/good.mp3");
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(messageShown()).toEqual({ warning: true, ...shown });
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("the first book's failed load and the files left out are both said, one message after the other", async () => {
    fake.commands.scan_track_metadata = ({ filePath }) => {
      if (filePath === "/b/gone.mp3") throw "File does not exist: /b/gone.mp3";
      return track(filePath as string);
    };
    fake.commands.load_track = ({ filePath }) => {
      if (filePath === "/b/text.mp3") throw "Unsupported format or corrupt audio: /b/text.mp3";
      return status();
    };
    await renderApp();
    await openThroughDialog("/b/gone.mp3", "/b/text.mp3", "/b/good.mp3");
    expect(messageShown()).toMatchObject({ title: "Couldn't open audiobook", bold: ["text.mp3"] });
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await settle();
    expect(messageShown()).toMatchObject({ title: "Couldn't open audiobook", bold: ["gone.mp3"] });
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("books come into the list, the header and the player with their covers already small", async () => {
    const full = (path: string) => `data:image/jpeg;base64,${"QUJD".repeat(1000)}${path.slice(3, 4).repeat(4)}`;
    scanAll((path) => (path === "/b/plain.mp3" ? {} : { artwork_data_url: full(path) }));
    await renderApp();
    await openThroughDialog("/b/1.mp3", "/b/plain.mp3", "/b/2.mp3");
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.artwork_data_url)).toEqual([
      "data:image/png;base64,small-1111",
      null,
      "data:image/png;base64,small-2222",
    ]);
    expect(panelProps.Sidebar.currentTrack).toBe(panelProps.Sidebar.tracks[0]);
    expect(JSON.stringify(panelProps.Sidebar)).not.toContain("QUJD");
  });

  it("while a book is read its path is shown as being read, and the current book plays on", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/1.mp3");
    let answer: (info: TrackInfo) => void = () => {};
    fake.commands.scan_track_metadata = ({ filePath }) =>
      new Promise<TrackInfo>((resolve) => (answer = () => resolve(track(filePath as string))));
    fake.dialogAnswers.push(["/share/slow.mp3", "/share/next.mp3"]);
    await act(async () => panelProps.Sidebar.onAddFiles());
    await settle();
    expect(panelProps.Sidebar.readingPaths).toEqual(["/share/slow.mp3", "/share/next.mp3"]);
    await act(async () => panelProps.PlayerControls.onTogglePlay());
    expect(panelProps.PlayerControls.isPlaying).toBe(true);
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/1.mp3");

    await act(async () => answer(track("/share/slow.mp3")));
    await settle();
    expect(panelProps.Sidebar.readingPaths).toEqual(["/share/next.mp3"]);
    await act(async () => answer(track("/share/next.mp3")));
    await settle();
    expect(panelProps.Sidebar.readingPaths).toEqual([]);
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.file_path)).toEqual(["/b/1.mp3", "/share/slow.mp3", "/share/next.mp3"]);
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/1.mp3");
  });

  it("a book that cannot be read leaves the books being read", async () => {
    fake.commands.scan_track_metadata = ({ filePath }) => {
      throw `File does not exist: ${filePath}`;
    };
    await renderApp();
    await openThroughDialog("/b/gone.mp3");
    expect(panelProps.Sidebar.readingPaths).toEqual([]);
  });

  it("asks the dialog for several audio files and stops on cancel", async () => {
    await renderApp();
    await act(async () => panelProps.Sidebar.onAddFiles());
    await settle();
    expect(fake.callsOf("open dialog")).toEqual([
      {
        options: {
          multiple: true,
          filters: [{ name: "Audio Files", extensions: ["wav", "mp3", "m4a", "m4b", "flac", "ogg", "aac"] }],
        },
      },
    ]);
    expect(fake.callsOf("scan_track_metadata")).toHaveLength(0);
  });

  it("opening more files keeps the current book; an already listed file adds nothing", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/1.mp3");
    await openThroughDialog("/b/2.mp3", "/b/1.mp3");
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.file_path)).toEqual(["/b/1.mp3", "/b/2.mp3"]);
    expect(fake.callsOf("load_track")).toHaveLength(1);
  });

  it("a single path from the dialog counts as a list of one", async () => {
    scanAll();
    await renderApp();
    fake.dialogAnswers.push("/b/only.mp3");
    await act(async () => panelProps.Sidebar.onAddFiles());
    await settle();
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/only.mp3");
  });

  it("shows the selected book's notes at once and asks where to start", async () => {
    const note = { id: "n1", track_path: "/b/a.mp3", page: "", line: "", timestamp: 3, formatted_time: "00:00:03", text: "t", created_at: 1 };
    scanAll(() => ({ title: "My Book" }));
    fake.commands.get_saved_position = () => 125;
    fake.commands.get_track_notes = () => [note];
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    expect(panelProps.NotesPanel.notes).toEqual([note]);
    expect(fake.callsOf("load_track")).toHaveLength(0);
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("You previously listened to My Book up to 00:02:05.");
    const resume = within(dialog).getByRole("button", { name: "Resume from 00:02:05" });
    expect(document.activeElement).toBe(resume);
    fireEvent.click(resume);
    await settle();
    expect(fake.callsOf("load_track")).toEqual([{ filePath: "/b/a.mp3", startTime: 125, duration: 600 }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(panelProps.PlayerControls.live.time).toBe(125);
  });

  it("start from the beginning loads at 0; the prompt ignores Escape and a click beside it", async () => {
    scanAll();
    fake.commands.get_saved_position = () => 60;
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    const dialog = screen.getByRole("dialog");
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(dialog.parentElement!);
    await settle();
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start from Beginning" }));
    await settle();
    expect(fake.callsOf("load_track")).toEqual([{ filePath: "/b/a.mp3", startTime: 0, duration: 600 }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a failed load keeps the question open so either answer tries again", async () => {
    scanAll();
    fake.commands.get_saved_position = () => 60;
    fake.commands.load_track = () => {
      throw "Unsupported format or corrupt audio: x";
    };
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fireEvent.click(screen.getByRole("button", { name: "Resume from 00:01:00" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "OK" })); // the message over it
    expect(screen.getByRole("dialog", { name: "Resume Playback" })).toBeTruthy();
    expect(errors()).toContain("Failed to start track: Unsupported format or corrupt audio: x");
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/a.mp3");
  });

  it("selecting the current book again asks again and reloads it", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fake.commands.get_saved_position = () => 30;
    await act(async () => panelProps.Sidebar.onSelectTrack(panelProps.Sidebar.currentTrack));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Resume from 00:00:30" }));
    await settle();
    expect(fake.callsOf("load_track").map((a) => a.startTime)).toEqual([0, 30]);
  });

  it("a failed selection leaves everything as it was", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fake.commands.get_track_notes = () => {
      throw "boom";
    };
    await act(async () => panelProps.Sidebar.onSelectTrack(track("/b/other.mp3")));
    await settle();
    expect(errors()).toContain("Select track error: boom");
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/a.mp3");
    expect(fake.callsOf("load_track")).toHaveLength(1);
  });

  it("closing the current book pauses it, removes it and empties the panels", async () => {
    scanAll(() => ({ title: "One" }));
    fake.commands.get_track_notes = ({ filePath }) => [
      { id: "n", track_path: filePath, page: "", line: "", timestamp: 0, formatted_time: "00:00:00", text: "x", created_at: 0 },
    ];
    await renderApp();
    await openThroughDialog("/b/1.mp3", "/b/2.mp3");
    await act(async () => panelProps.NotesPanel.onStartCapturingNote());
    fake.commands.pause_audio = () => {
      throw "unreachable";
    };
    await act(async () => fake.send("menu_file_close"));
    await settle();
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.file_path)).toEqual(["/b/2.mp3"]);
    expect(panelProps.Sidebar.currentTrack).toBeNull();
    expect(panelProps.NotesPanel.notes).toEqual([]);
    // Its correction form goes with it.
    expect(panelProps.NotesPanel.isCapturingNote).toBe(false);
    expect(panelProps.PlayerControls.duration).toBe(0);
    expect(fake.callsOf("set_track_menu_enabled").at(-1)).toEqual({ enabled: false });
    fake.calls = [];
    await act(async () => fake.send("menu_file_close"));
    expect(fake.callsOf("pause_audio")).toHaveLength(0);
  });
});

describe("leaving a book keeps its place", () => {
  // An engine that holds one book: its place is where the last load or seek put it.
  function engineWithPlaces() {
    const engine = { path: null as string | null, time: 0 };
    fake.commands.load_track = ({ filePath, startTime }) => {
      engine.path = filePath as string;
      engine.time = startTime as number;
      return status({ current_track: engine.path, current_time: engine.time });
    };
    fake.commands.seek_audio_to = ({ seconds }) => (engine.time = seconds as number);
    fake.commands.get_audio_status = () => status({ current_track: engine.path, current_time: engine.time });
    fake.commands.save_playback_position = () => null;
  }

  // The books a listener goes to next: another one listed, the same one again, a recent file.
  const NEXT_BOOKS: [string, (() => TrackInfo) | null][] = [
    ["another book", () => panelProps.Sidebar.tracks[1]],
    ["the same book again", () => panelProps.Sidebar.currentTrack],
    ["a recent file", null],
  ];

  it.each(NEXT_BOOKS)("selecting %s after a seek while paused records the place before the saved one is read", async (_name, next) => {
    scanAll();
    engineWithPlaces();
    await renderApp();
    await openThroughDialog("/b/a.mp3", "/b/b.mp3");
    await act(async () => panelProps.PlayerControls.onSeek(420));
    await settle();
    fake.calls = [];
    if (next) await act(async () => panelProps.Sidebar.onSelectTrack(next()));
    else await act(async () => fake.send("menu_recent_open", "/b/r.mp3"));
    await settle();
    expect(fake.callsOf("save_playback_position")).toEqual([{ filePath: "/b/a.mp3", position: 420, duration: 600 }]);
    const order = fake.calls.map((c) => c.cmd);
    expect(order.indexOf("save_playback_position")).toBeLessThan(order.indexOf("get_saved_position"));
  });

  it.each(NEXT_BOOKS)("selecting %s while the book stands where it was loaded records nothing", async (_name, next) => {
    scanAll();
    engineWithPlaces();
    await renderApp();
    await openThroughDialog("/b/a.mp3", "/b/b.mp3");
    fake.calls = [];
    if (next) await act(async () => panelProps.Sidebar.onSelectTrack(next()));
    else await act(async () => fake.send("menu_recent_open", "/b/r.mp3"));
    await settle();
    expect(fake.callsOf("save_playback_position")).toEqual([]);
    expect(fake.callsOf("get_saved_position").length).toBe(1);
  });

  it("a failed recording is only written to the console and the selection goes on", async () => {
    scanAll();
    engineWithPlaces();
    await renderApp();
    await openThroughDialog("/b/a.mp3", "/b/b.mp3");
    await act(async () => panelProps.PlayerControls.onSeek(30));
    await settle();
    fake.commands.save_playback_position = () => {
      throw "Failed to save history.json: read-only";
    };
    await act(async () => panelProps.Sidebar.onSelectTrack(panelProps.Sidebar.tracks[1]));
    await settle();
    expect(errors()).toContain("Record position error: Failed to save history.json: read-only");
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/b.mp3");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("recent files and quitting", () => {
  it("a recent file that has moved shows \"Audiobook not found\" and the current book stays", async () => {
    fake.commands.scan_track_metadata = ({ filePath }) => {
      if (filePath === "C:\\Books\\Gone.m4b") throw "File does not exist: C:\\Books\\Gone.m4b";
      return track(filePath as string);
    };
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    await act(async () => fake.send("menu_recent_open", "C:\\Books\\Gone.m4b"));
    await settle();
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("heading").textContent).toBe("Audiobook not found");
    expect(within(dialog).getByText("Gone.m4b").tagName).toBe("STRONG");
    expect(dialog.textContent).toContain("Gone.m4b couldn't be opened. It may have been moved, renamed or deleted");
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/a.mp3");
    expect(errors()).toContain("Open recent file error: File does not exist: C:\\Books\\Gone.m4b");
  });

  it("a recent file becomes the selected book even when another one is current", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    await act(async () => fake.send("menu_recent_open", "/b/r.mp3"));
    await settle();
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/r.mp3");
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.file_path)).toEqual(["/b/a.mp3", "/b/r.mp3"]);
  });

  it("clearing the recent list clears, then reads it again; the page never rebuilds a native menu", async () => {
    let recent = ["/b/a.mp3"];
    fake.commands.get_recent_files = () => recent;
    fake.commands.clear_recent_files = () => {
      recent = [];
      return null;
    };
    await renderApp();
    fake.calls = [];
    await act(async () => fake.send("menu_recent_clear"));
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["clear_recent_files", "get_recent_files"]);
    expect(panelProps.Menubar).toBeDefined();
    expect(hookInputs.menu.recentFiles).toEqual([]);
  });

  it("quitting pauses a current book first", async () => {
    scanAll();
    fake.commands.quit_app = () => null;
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fake.calls = [];
    await act(async () => hookInputs.keys.quitProgram());
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["pause_audio", "quit_app"]);
  });

  it("quitting does not wait for a pause that is not answered (behind a load from a slow folder)", async () => {
    scanAll();
    fake.commands.quit_app = () => null;
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fake.commands.pause_audio = () => new Promise(() => {});
    fake.calls = [];
    await act(async () => hookInputs.keys.quitProgram());
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["pause_audio", "quit_app"]);
  });
});

function note(id: string, path = "/b/a.mp3"): Note {
  return { id, track_path: path, page: "1", line: "2", timestamp: 5, formatted_time: "00:00:05", text: id, created_at: 1 };
}

describe("notes", () => {
  it("starting a correction while paused does not pause; while playing it pauses first", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fake.calls = [];
    await act(async () => panelProps.NotesPanel.onStartCapturingNote());
    expect(fake.callsOf("pause_audio")).toHaveLength(0);
    expect(panelProps.NotesPanel.isCapturingNote).toBe(true);
    await act(async () => panelProps.NotesPanel.onCancelCapturingNote());
    await act(async () => panelProps.PlayerControls.onTogglePlay());
    await act(async () => panelProps.NotesPanel.onStartCapturingNote());
    expect(fake.callsOf("pause_audio")).toHaveLength(1);
    expect(panelProps.PlayerControls.isPlaying).toBe(false);
    expect(panelProps.NotesPanel.isCapturingNote).toBe(true);
  });

  it("a failed pause still opens the form and leaves the playing flag", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    await act(async () => panelProps.PlayerControls.onTogglePlay());
    fake.commands.pause_audio = () => {
      throw "audio thread gone";
    };
    await act(async () => panelProps.NotesPanel.onStartCapturingNote());
    expect(panelProps.NotesPanel.isCapturingNote).toBe(true);
    expect(panelProps.PlayerControls.isPlaying).toBe(true);
    expect(errors()).toContain("Pause on note capture error: audio thread gone");
  });

  it.each([
    ["add", (p: Record<string, any>) => p.onAddNote(note("new")), "add_track_note", { note: note("new") }],
    [
      "update",
      (p: Record<string, any>) => p.onUpdateNote("n1", { page: "", line: "", text: "t", timestamp: 1, formatted_time: "00:00:01" }),
      "update_track_note",
      { trackPath: "/b/a.mp3", noteId: "n1", update: { page: "", line: "", text: "t", timestamp: 1, formatted_time: "00:00:01" } },
    ],
    ["delete", (p: Record<string, any>) => p.onDeleteNote("n1"), "delete_track_note", { trackPath: "/b/a.mp3", noteId: "n1" }],
  ])("%s calls the store, then reads the list again", async (_case, run, cmd, args) => {
    scanAll();
    let stored = [note("n1")];
    fake.commands.get_track_notes = () => stored;
    fake.commands[cmd] = () => {
      stored = [note("n1"), note("n2")];
      return null;
    };
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    await act(async () => run(panelProps.NotesPanel));
    expect(fake.callsOf(cmd)).toEqual([args]);
    expect(panelProps.NotesPanel.notes.map((n: Note) => n.id)).toEqual(["n1", "n2"]);
  });

  it.each([
    ["the store's call", "add_track_note"],
    ["reading the list back", "get_track_notes"],
  ])("a failure of %s rejects with the text and keeps the list", async (_case, failing) => {
    scanAll();
    fake.commands.get_track_notes = () => [note("n1")];
    fake.commands.add_track_note = () => null;
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fake.commands[failing] = () => {
      throw "Failed to save notes.json: disk full";
    };
    let outcome: unknown;
    await act(async () => {
      outcome = await panelProps.NotesPanel.onAddNote(note("new")).catch((e: unknown) => `rejected: ${e}`);
    });
    expect(outcome).toBe("rejected: Failed to save notes.json: disk full");
    expect(panelProps.NotesPanel.notes.map((n: Note) => n.id)).toEqual(["n1"]);
  });

  it("without a current book the note handlers do nothing", async () => {
    await renderApp();
    await act(async () => panelProps.NotesPanel.onDeleteNote("n1"));
    expect(fake.callsOf("delete_track_note")).toHaveLength(0);
  });
});

describe("the correction form keeps the book it was taken for", () => {
  async function twoBooksFormForA() {
    scanAll((path) => ({ title: path === "/b/a.mp3" ? "Book A" : "Book B" }));
    fake.commands.get_track_notes = ({ filePath }) => [note(`of-${fileNameOf(filePath as string)}`, filePath as string)];
    fake.commands.add_track_note = () => null;
    await renderApp();
    await openThroughDialog("/b/a.mp3", "/b/b.mp3");
    await act(async () => panelProps.NotesPanel.onStartCapturingNote());
  }

  const select = async (index: number) => {
    await act(async () => panelProps.Sidebar.onSelectTrack(panelProps.Sidebar.tracks[index]));
    await settle();
  };

  it("a note saved into a book that is not current says where it went; one saved into the current book says nothing", async () => {
    await twoBooksFormForA();
    await select(1);
    expect(panelProps.NotesPanel.isCapturingNote).toBe(true);
    expect(panelProps.NotesPanel.formTrack.file_path).toBe("/b/a.mp3");
    // Opening the form again keeps it for its book.
    await act(async () => panelProps.NotesPanel.onStartCapturingNote());
    expect(panelProps.NotesPanel.formTrack.file_path).toBe("/b/a.mp3");
    await act(async () => panelProps.NotesPanel.onAddNote(note("new", "/b/a.mp3")));
    await settle();
    expect(fake.callsOf("add_track_note")).toEqual([{ note: note("new", "/b/a.mp3") }]);
    expect(panelProps.NotesPanel.notes.map((n: Note) => n.id)).toEqual(["of-b.mp3"]);
    expect(messageShown()).toEqual({
      title: "Correction saved",
      warning: false,
      bold: ["Book A"],
      paragraphs: ["Saved to Book A, the audiobook it was started in."],
    });
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await act(async () => panelProps.NotesPanel.onAddNote(note("here", "/b/b.mp3")));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("closing the book closes its form; closing another book leaves the form with its own", async () => {
    await twoBooksFormForA();
    await select(1);
    await act(async () => fake.send("menu_file_close"));
    await settle();
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.file_path)).toEqual(["/b/a.mp3"]);
    expect(panelProps.NotesPanel.formTrack.file_path).toBe("/b/a.mp3");
    await select(0);
    await act(async () => fake.send("menu_file_close"));
    await settle();
    expect(panelProps.NotesPanel.isCapturingNote).toBe(false);
    expect(panelProps.NotesPanel.formTrack).toBeNull();
  });

  it("closing a book whose form holds typed text asks first: Cancel keeps both, Close Book discards the text", async () => {
    await twoBooksFormForA();
    await act(async () => panelProps.NotesPanel.onFormDraftChange(true));
    fake.calls = [];
    await act(async () => fake.send("menu_file_close"));
    await settle();
    expect(messageShown()).toEqual({
      title: "Discard the unsaved correction?",
      warning: true,
      bold: ["Book A"],
      paragraphs: ["The correction you were typing for Book A has not been saved. Closing the book discards it."],
    });
    // The focus starts on the answer that keeps the text.
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(fake.callsOf("pause_audio")).toHaveLength(0);
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/a.mp3");
    expect(panelProps.NotesPanel.formTrack.file_path).toBe("/b/a.mp3");

    await act(async () => fake.send("menu_file_close"));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Close Book" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.callsOf("pause_audio")).toHaveLength(1);
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.file_path)).toEqual(["/b/b.mp3"]);
    expect(panelProps.Sidebar.currentTrack).toBeNull();
    expect(panelProps.NotesPanel.isCapturingNote).toBe(false);
  });

  it("quitting with typed text asks first, by Ctrl+Q, File → Exit and the window's close button: Cancel keeps the form, Quit quits", async () => {
    await twoBooksFormForA();
    fake.commands.quit_app = () => null;
    const closeListeners = () => fake.listeners.get("close_requested")?.size ?? 0;
    // The window closes at once, unasked, while nothing is typed.
    await settle();
    expect(closeListeners()).toBe(0);
    await act(async () => panelProps.NotesPanel.onFormDraftChange(true));
    await settle();
    expect(closeListeners()).toBe(1);
    fake.calls = [];
    const ways: [string, () => void][] = [
      ["Ctrl+Q", () => hookInputs.keys.quitProgram()],
      ["File → Exit", () => hookInputs.menu.quitProgram()],
      ["the close button", () => fake.send("close_requested")],
    ];
    for (const [way, quit] of ways) {
      await act(async () => quit());
      await settle();
      expect(messageShown(), way).toEqual({
        title: "Discard the unsaved correction?",
        warning: true,
        bold: ["Book A"],
        paragraphs: ["The correction you were typing for Book A has not been saved. Quitting discards it."],
      });
      expect(within(screen.getByRole("dialog")).getAllByRole("button").map((b) => b.textContent)).toEqual(["Cancel", "Quit"]);
      expect(document.activeElement, way).toBe(screen.getByRole("button", { name: "Cancel" }));
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      await settle();
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(panelProps.NotesPanel.formTrack.file_path).toBe("/b/a.mp3");
    }
    expect(fake.calls).toEqual([]);
    await act(async () => fake.send("close_requested"));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Quit" }));
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["pause_audio", "quit_app"]);

    // A form emptied again lets the window close unasked.
    await act(async () => panelProps.NotesPanel.onFormDraftChange(false));
    await settle();
    expect(closeListeners()).toBe(0);
  });

  it("an open edit that changes a saved note is asked about as typed text is: on Ctrl+Q, the close button and closing its book", async () => {
    await twoBooksFormForA();
    await act(async () => panelProps.NotesPanel.onCancelCapturingNote());
    fake.commands.quit_app = () => null;
    const closeListeners = () => fake.listeners.get("close_requested")?.size ?? 0;
    const edit = { track: panelProps.Sidebar.tracks[0], note: note("of-a.mp3"), fields: { page: "1", line: "2", time: "00:00:05", text: "changed" } };
    await act(async () => panelProps.NotesPanel.onEditDraftChange(edit));
    await settle();
    expect(closeListeners()).toBe(1);
    fake.calls = [];
    const ways: [string, () => void, string][] = [
      ["Ctrl+Q", () => hookInputs.keys.quitProgram(), "Quitting discards it."],
      ["the close button", () => fake.send("close_requested"), "Quitting discards it."],
      ["File → Close", () => fake.send("menu_file_close"), "Closing the book discards it."],
    ];
    for (const [way, ask, consequence] of ways) {
      await act(async () => ask());
      await settle();
      expect(messageShown().paragraphs, way).toEqual([`The correction you were typing for Book A has not been saved. ${consequence}`]);
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      await settle();
    }
    expect(fake.calls).toEqual([]);
    // The edit ended (saved or cancelled): the window closes unasked.
    await act(async () => panelProps.NotesPanel.onEditDraftChange(null));
    await settle();
    expect(closeListeners()).toBe(0);
  });

  it("a form emptied again closes with its book without asking", async () => {
    await twoBooksFormForA();
    await act(async () => panelProps.NotesPanel.onFormDraftChange(true));
    await act(async () => panelProps.NotesPanel.onFormDraftChange(false));
    await act(async () => fake.send("menu_file_close"));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.file_path)).toEqual(["/b/b.mp3"]);
  });
});

function dialogText(): string {
  return screen.getByRole("dialog").textContent ?? "";
}

describe("a page started again after its process ended", () => {
  const A = "/books/a.mp3";
  const B = "/books/b.m4b";
  const TYPED = { bookPath: B, page: "41", line: "3", time: "00:12:00", text: "Mispronounced: Worc" };
  beforeEach(() => {
    scanAll();
    fake.commands.get_saved_position = ({ filePath }) => (filePath === B ? 754 : 30);
  });
  const message = () => screen.getByRole("dialog", { name: "The page was started again" });

  it("lists the books again, loads the current one paused at its recorded place and reopens the typed correction", async () => {
    writePageSession({ books: [A, B], current: B, typed: TYPED, edit: null, typedLost: false });
    await renderApp();
    expect((panelProps.Sidebar.tracks as TrackInfo[]).map((t) => t.file_path)).toEqual([A, B]);
    expect(panelProps.Sidebar.currentTrack?.file_path).toBe(B);
    expect(fake.callsOf("load_track")).toEqual([{ filePath: B, startTime: 754, duration: 600 }]);
    expect(fake.callsOf("toggle_playback")).toEqual([]);
    // No resume question: the place is the one recorded.
    expect(screen.queryByRole("dialog", { name: "Resume Playback" })).toBeNull();
    expect(within(message()).getByText(/stopped working and was started again\. Your notes and listening place were kept\./)).toBeTruthy();
    expect(within(message()).getByText("The correction you were typing is back in its form.")).toBeTruthy();
    expect(panelProps.NotesPanel.isCapturingNote).toBe(true);
    expect(panelProps.NotesPanel.formTrack?.file_path).toBe(B);
    const { bookPath: _book, ...fields } = TYPED;
    expect(panelProps.NotesPanel.takeRestoredDraft()).toEqual(fields);
    expect(panelProps.NotesPanel.takeRestoredDraft()).toBeNull(); // once only
  });

  it("a current book listed again whose load fails says so first, the page's message after it", async () => {
    fake.commands.load_track = () => {
      throw "Unsupported audio format";
    };
    writePageSession({ books: [A, B], current: B, typed: null, edit: null, typedLost: false });
    await renderApp();
    expect(messageShown()).toMatchObject({ title: "Couldn't open audiobook", paragraphs: ["b.m4b", "Unsupported audio format"] });
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await settle();
    expect(messageShown().title).toBe("The page was started again");
  });

  it("says the typed correction could not be kept when it could not be written", async () => {
    writePageSession({ books: [A, B], current: A, typed: null, edit: null, typedLost: true });
    await renderApp();
    expect(within(message()).getByText("The correction you were typing could not be kept.")).toBeTruthy();
    expect(panelProps.NotesPanel.isCapturingNote).toBe(false);
  });

  const stored = (extra: Partial<Note> = {}): Note => ({
    id: "n-saved",
    track_path: B,
    page: "41",
    line: "3",
    timestamp: 720,
    formatted_time: "00:12:00",
    text: "Mispronounced: Worc",
    created_at: 1,
    ...extra,
  });

  // The save was stored though the page ended before its answer.
  it.each([
    ["the id its save carried", { ...TYPED, savingId: "n-saved" }, stored({ text: "Mispronounced: Worcester" })],
    ["the same time, page, line and text", { ...TYPED, page: " 41 ", text: "Mispronounced: Worc\n", savingId: "n-new" }, stored({ id: "other" })],
  ])("a kept correction already among its book's notes by %s is not offered again, and is said to be saved", async (_case, typed, note) => {
    fake.commands.get_track_notes = ({ filePath }) => (filePath === B ? [note] : []);
    writePageSession({ books: [A, B], current: A, typed, edit: null, typedLost: false });
    await renderApp();
    expect(messageShown().paragraphs).toEqual([
      "The window's page stopped working and was started again. Your notes and listening place were kept.",
      "The correction you were typing was saved.",
    ]);
    expect(panelProps.NotesPanel.isCapturingNote).toBe(false);
    expect(readPageSession()?.typed).toBeNull();
  });

  it.each([
    ["another text", stored({ id: "other", text: "Mispronounced: Worcester" })],
    ["another time", stored({ id: "other", timestamp: 721, formatted_time: "00:12:01" })],
    ["another line", stored({ id: "other", line: "4" })],
  ])("a kept correction beside a note of %s is offered again", async (_case, note) => {
    fake.commands.get_track_notes = () => [note];
    writePageSession({ books: [A, B], current: B, typed: { ...TYPED, savingId: "n-failed" }, edit: null, typedLost: false });
    await renderApp();
    expect(within(message()).getByText("The correction you were typing is back in its form.")).toBeTruthy();
    expect(panelProps.NotesPanel.isCapturingNote).toBe(true);
  });

  // The same correction typed a second time, at the same place, and never saved.
  it("a kept correction whose save was never asked for is offered again beside a note that holds the same", async () => {
    fake.commands.get_track_notes = () => [stored({ id: "earlier" })];
    writePageSession({ books: [A, B], current: B, typed: TYPED, edit: null, typedLost: false });
    await renderApp();
    expect(within(message()).getByText("The correction you were typing is back in its form.")).toBeTruthy();
    expect(panelProps.NotesPanel.isCapturingNote).toBe(true);
  });

  const goneFromDisk = (gone: string) => {
    fake.commands.scan_track_metadata = ({ filePath }) => {
      if (filePath === gone) throw `File does not exist: ${gone}`;
      return track(filePath as string);
    };
  };

  it("the current book gone: the message names it and says its place could not be kept, and shows a correction typed for it to copy", async () => {
    goneFromDisk(B);
    writePageSession({ books: [A, B], current: B, typed: TYPED, edit: null, typedLost: false });
    await renderApp();
    expect(messageShown()).toEqual({
      title: "The page was started again",
      warning: true,
      bold: ["b.m4b", "b.m4b"],
      paragraphs: [
        "The window's page stopped working and was started again. Your notes were kept.",
        "b.m4b could not be opened again; it may have been moved, renamed or deleted. Its listening place could not be kept.",
        "The correction you were typing for b.m4b could not be put back: the audiobook could not be opened again. Its text, to copy:",
        "Mispronounced: Worc",
      ],
    });
    expect(panelProps.Sidebar.currentTrack).toBeNull();
    expect(panelProps.NotesPanel.isCapturingNote).toBe(false);
  });

  it("another book gone is named, without a word about a place", async () => {
    goneFromDisk(A);
    writePageSession({ books: [A, B], current: B, typed: null, edit: null, typedLost: false });
    await renderApp();
    expect(messageShown().paragraphs).toEqual([
      "The window's page stopped working and was started again. Your notes and listening place were kept.",
      "a.mp3 could not be opened again; it may have been moved, renamed or deleted.",
    ]);
  });

  const EDIT = { bookPath: B, noteId: "n-saved", page: "41", line: "3", time: "00:12:00", text: "Mispronounced: Worcester" };

  it("an open edit of a saved note comes back in its row, and is said to", async () => {
    fake.commands.get_track_notes = ({ filePath }) => (filePath === B ? [stored()] : []);
    writePageSession({ books: [A, B], current: B, typed: null, edit: EDIT, typedLost: false });
    await renderApp();
    expect(messageShown().paragraphs).toEqual([
      "The window's page stopped working and was started again. Your notes and listening place were kept.",
      "The change you were making to a correction is back, not yet saved.",
    ]);
    const restored = panelProps.NotesPanel.restoredEdit;
    expect(restored.track.file_path).toBe(B);
    expect(restored.note).toEqual(stored());
    const { bookPath: _book, noteId: _id, ...fields } = EDIT;
    expect(restored.fields).toEqual(fields);
    // Kept on for a second end of the page until the panel says otherwise.
    expect(readPageSession()?.edit).toEqual(EDIT);
  });

  it.each([
    ["saved already", [stored({ text: EDIT.text })], "The change you were making to a correction was saved.", false],
    [
      "whose note is gone",
      [],
      "The change you were making to a correction of b.m4b could not be put back: that correction is no longer among its notes. Its text, to copy:",
      true,
    ],
  ])("an edit %s is not reopened", async (_case, bookNotes, said, copied) => {
    fake.commands.get_track_notes = ({ filePath }) => (filePath === B ? bookNotes : []);
    writePageSession({ books: [A, B], current: B, typed: null, edit: EDIT, typedLost: false });
    await renderApp();
    expect(messageShown().paragraphs.slice(1)).toEqual(copied ? [said, EDIT.text] : [said]);
    expect(panelProps.NotesPanel.restoredEdit).toBeNull();
  });

  it("says nothing on a first start, and records the books once they are open", async () => {
    fake.commands.get_saved_position = () => null;
    await renderApp();
    expect(screen.queryByRole("dialog")).toBeNull();
    fake.dialogAnswers.push([A, B]);
    await act(async () => panelProps.Sidebar.onAddFiles());
    await settle();
    expect(readPageSession()).toEqual({ books: [A, B], current: A, typed: null, edit: null, typedLost: false });
    await act(async () => panelProps.NotesPanel.onStartCapturingNote());
    await act(async () => panelProps.NotesPanel.onFormDraftChange(true, { page: "", line: "", time: "00:00:30", text: "x" }));
    expect(readPageSession()?.typed).toEqual({ bookPath: A, page: "", line: "", time: "00:00:30", text: "x" });
    // The save's id is recorded before the save is asked for, and the text stays until it answers.
    let answer: () => void = () => {};
    fake.commands.add_track_note = () => new Promise<null>((done) => (answer = () => done(null)));
    const saving = { ...note("n-new", A), text: "x" };
    let saved: Promise<unknown> = Promise.resolve();
    await act(async () => {
      saved = panelProps.NotesPanel.onAddNote(saving);
    });
    expect(fake.callsOf("add_track_note")).toEqual([{ note: saving }]);
    expect(readPageSession()?.typed).toEqual({ bookPath: A, page: "", line: "", time: "00:00:30", text: "x", savingId: "n-new" });
    await act(async () => {
      answer();
      await saved;
    });

    // An edit that changes a saved note is recorded too, and leaves the record with its end.
    const edit = { track: track(A), note: note("n1", A), fields: { page: "1", line: "2", time: "00:00:05", text: "changed" } };
    await act(async () => panelProps.NotesPanel.onEditDraftChange(edit));
    expect(readPageSession()?.edit).toEqual({ bookPath: A, noteId: "n1", page: "1", line: "2", time: "00:00:05", text: "changed" });
    await act(async () => panelProps.NotesPanel.onEditDraftChange(null));
    expect(readPageSession()?.edit).toBeNull();
  });
});

describe("sharing corrections", () => {
  it.each([
    [0, "Saved 0 corrections to A-B- Part 1- - corrections.json."],
    [1, "Saved 1 correction to A-B- Part 1- - corrections.json."],
    [3, "Saved 3 corrections to A-B- Part 1- - corrections.json."],
  ])("sharing %s notes reports %j", async (count, text) => {
    scanAll(() => ({ title: "A/B: Part 1?" }));
    fake.commands.share_corrections_file = () => count;
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fake.dialogAnswers.push("/out/A-B- Part 1- - corrections.json");
    await act(async () => fake.send("menu_corrections_share"));
    await settle();
    expect(fake.callsOf("save dialog")).toEqual([
      {
        options: {
          title: "Share Corrections File",
          defaultPath: "A-B- Part 1- - corrections.json",
          filters: [{ name: "Corrections file", extensions: ["json"] }],
        },
      },
    ]);
    expect(fake.callsOf("share_corrections_file")).toEqual([
      { trackPath: "/b/a.mp3", destPath: "/out/A-B- Part 1- - corrections.json" },
    ]);
    expect(screen.getByRole("heading", { name: "Corrections file saved" })).toBeTruthy();
    expect(dialogText()).toContain(text);
    expect(dialogText()).toContain("Send this file to the other reviewer.");
  });

  it("cancelling the dialog writes nothing; a failure shows its text; without a book nothing happens", async () => {
    scanAll();
    fake.commands.share_corrections_file = () => {
      throw "Failed to save /out/x.json: Permission denied";
    };
    await renderApp();
    await act(async () => fake.send("menu_corrections_share"));
    await settle();
    expect(fake.callsOf("save dialog")).toHaveLength(0);
    await openThroughDialog("/b/a.mp3");
    await act(async () => fake.send("menu_corrections_share"));
    await settle();
    expect(fake.callsOf("share_corrections_file")).toHaveLength(0);
    expect(screen.queryByRole("dialog")).toBeNull();
    fake.dialogAnswers.push("/out/x.json");
    await act(async () => fake.send("menu_corrections_share"));
    await settle();
    expect(screen.getByRole("heading", { name: "Couldn't save corrections file" })).toBeTruthy();
    expect(dialogText()).toContain("Failed to save /out/x.json: Permission denied");
  });
});

describe("importing corrections", () => {
  const src = "/in/Other Tale - corrections.json";

  async function startImport(
    preview: Partial<ImportPreview>,
    result: ImportResult = { added: 0, skipped: 0 },
    beforeChoosing: () => void = () => {},
  ) {
    scanAll();
    let stored = [note("n1")];
    fake.commands.get_track_notes = ({ filePath }) => (filePath === "/b/a.mp3" ? stored : []);
    fake.commands.preview_corrections_import = () => ({ source_file_name: "", same_book: true, total: 0, new_count: 0, ...preview });
    fake.commands.import_corrections_file = () => {
      stored = [note("n1"), note("n2")];
      return result;
    };
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    beforeChoosing();
    fake.dialogAnswers.push([src]);
    await act(async () => fake.send("menu_corrections_import"));
    await settle();
  }

  it.each([
    ["an empty file", { total: 0, new_count: 0 }, "Nothing to import", "This corrections file is empty.", null],
    ["all three present", { total: 3, new_count: 0 }, "Nothing to import", "All 3 corrections in this file are already in your list.", null],
    ["the one note present", { total: 1, new_count: 0 }, "Nothing to import", "All 1 corrections in this file are already in your list.", null],
    ["one new of one", { total: 1, new_count: 1 }, "Import corrections", "Import 1 correction from Other Tale - corrections.json?", "Import"],
    [
      "two new of three",
      { total: 3, new_count: 2 },
      "Import corrections",
      "Import 2 corrections from Other Tale - corrections.json? 1 already in your list will be skipped.",
      "Import",
    ],
    [
      "another recording",
      { same_book: false, source_file_name: "tale-v2.m4b", total: 2, new_count: 2 },
      "Different recording",
      "These corrections were made for a different recording (tale-v2.m4b), not the audiobook that is open now. Their timestamps may not line up.Import 2 corrections from Other Tale - corrections.json?",
      "Import Anyway",
    ],
    [
      "another recording without a file name",
      { same_book: false, source_file_name: "", total: 1, new_count: 1 },
      "Different recording",
      "These corrections were made for a different recording, not the audiobook that is open now.",
      "Import Anyway",
    ],
  ])("%s", async (_case, preview, title, text, confirm) => {
    await startImport(preview);
    expect(fake.callsOf("open dialog").at(-1)).toEqual({
      options: { title: "Import Corrections File", multiple: false, filters: [{ name: "Corrections file", extensions: ["json"] }] },
    });
    expect(fake.callsOf("preview_corrections_import")).toEqual([{ trackPath: "/b/a.mp3", srcPath: src }]);
    expect(screen.getByRole("heading", { name: title })).toBeTruthy();
    expect(dialogText()).toContain(text);
    const buttons = within(screen.getByRole("dialog")).getAllByRole("button").map((b) => b.textContent);
    expect(buttons).toEqual(confirm ? ["Cancel", confirm] : ["OK"]);
    expect(fake.callsOf("import_corrections_file")).toHaveLength(0);
  });

  it("confirming imports, reads the notes again and reports the counts", async () => {
    await startImport({ total: 3, new_count: 2 }, { added: 2, skipped: 1 });
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await settle();
    expect(fake.callsOf("import_corrections_file")).toEqual([{ trackPath: "/b/a.mp3", srcPath: src }]);
    expect(panelProps.NotesPanel.notes.map((n: Note) => n.id)).toEqual(["n1", "n2"]);
    expect(screen.getByRole("heading", { name: "Corrections imported" })).toBeTruthy();
    expect(dialogText()).toContain("Added 2 corrections (1 already in your list were skipped).");
  });

  it("a result without skipped notes ends with a full stop", async () => {
    await startImport({ total: 1, new_count: 1 }, { added: 1, skipped: 0 });
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await settle();
    expect(dialogText()).toContain("Added 1 correction.");
  });

  it.each([
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))],
    ["Escape", () => fireEvent.keyDown(screen.getByRole("button", { name: "Import" }), { key: "Escape" })],
    ["a click beside it", () => fireEvent.click(screen.getByRole("dialog").parentElement!)],
  ])("%s on the question imports nothing", async (_case, dismiss) => {
    await startImport({ total: 2, new_count: 2 });
    dismiss();
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.callsOf("import_corrections_file")).toHaveLength(0);
    expect(panelProps.NotesPanel.notes.map((n: Note) => n.id)).toEqual(["n1"]);
  });

  it("switching books while the question is open still imports into the original book", async () => {
    await startImport({ total: 1, new_count: 1 }, { added: 1, skipped: 0 });
    await act(async () => fake.send("menu_recent_open", "/b/other.mp3"));
    await settle();
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/other.mp3");
    // The recent file's selection did not replace the question.
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await settle();
    expect(fake.callsOf("import_corrections_file")).toEqual([{ trackPath: "/b/a.mp3", srcPath: src }]);
    expect(fake.callsOf("get_track_notes").at(-1)).toEqual({ filePath: "/b/a.mp3" });
    // The other book's notes stay on show.
    expect(panelProps.NotesPanel.notes).toEqual([]);
  });

  it.each([
    ["the preview", "preview_corrections_import", "Couldn't import corrections file", false],
    ["the import", "import_corrections_file", "Import failed", true],
    ["reading the notes back", "get_track_notes", "Import failed", true],
  ])("a failure of %s shows its text", async (_case, failing, title, confirm) => {
    const text = "This isn't an Ostrel corrections file.";
    await startImport({ total: 1, new_count: 1 }, { added: 1, skipped: 0 }, () => {
      fake.commands[failing] = () => {
        throw text;
      };
    });
    if (confirm) {
      fireEvent.click(screen.getByRole("button", { name: "Import" }));
      await settle();
    }
    expect(screen.getByRole("heading", { name: title })).toBeTruthy();
    expect(dialogText()).toBe(`${title}${text}OK`);
  });

  it("a failing dialog shows its text", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    fake.dialogAnswers.push(new Error("dialog broke"));
    await act(async () => fake.send("menu_corrections_import"));
    await settle();
    expect(screen.getByRole("heading", { name: "Couldn't import corrections file" })).toBeTruthy();
    expect(dialogText()).toContain("dialog broke");
  });
});

// A command answer the test gives when it chooses.
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function readouts() {
  const p = panelProps.PlayerControls;
  return { isPlaying: p.isPlaying, currentTime: p.live.time, duration: p.duration, levels: p.live.levels };
}

const INITIAL_READOUTS = { isPlaying: false, currentTime: 0, duration: 0, levels: null };

describe("answers for a book that is no longer current", () => {
  const levels = { left: 0.5, right: 0.5, left_peak: 0.5, right_peak: 0.5, channels: 2 };

  async function playingBook() {
    scanAll((path) => ({ duration: path === "/b/a.mp3" ? 60 : 900 }));
    fake.commands.save_playback_position = () => null;
    await renderApp();
    await openThroughDialog("/b/a.mp3");
    await act(async () => panelProps.PlayerControls.onTogglePlay());
  }

  it("a status answer asked for before a close is dropped: the readouts stay at their initial values", async () => {
    await playingBook();
    const late = deferred<AudioStatus>();
    fake.commands.get_audio_status = () => late.promise;
    await act(async () => vi.advanceTimersByTime(25));
    expect(fake.callsOf("get_audio_status")).toHaveLength(1);
    await act(async () => fake.send("menu_file_close"));
    await settle();
    fake.calls = [];
    await act(async () => late.resolve(status({ is_playing: true, current_time: 42, duration: 60, current_track: "/b/a.mp3", levels })));
    await settle();
    expect(readouts()).toEqual(INITIAL_READOUTS);
    expect(fake.callsOf("save_playback_position")).toHaveLength(0);
  });

  it.each([
    ["toggle", () => panelProps.PlayerControls.onTogglePlay(), "toggle_playback", true],
    ["seek", () => panelProps.PlayerControls.onSeek(42), "seek_audio_to", 42],
    ["skip", () => panelProps.PlayerControls.onSeekRelative(10), "seek_audio_relative", 42],
  ])("a %s answered after a close is dropped", async (_case, run, cmd, answer) => {
    await playingBook();
    const late = deferred<unknown>();
    fake.commands[cmd] = () => late.promise;
    await act(async () => void run());
    await act(async () => fake.send("menu_file_close"));
    await settle();
    await act(async () => late.resolve(answer));
    await settle();
    expect(readouts()).toEqual(INITIAL_READOUTS);
  });

  it("a close whose pause answers after another book was selected closes its own book and keeps the new one", async () => {
    scanAll((path) => ({ title: path === "/b/a.mp3" ? "A" : "B" }));
    fake.commands.get_track_notes = ({ filePath }) => [note("n", filePath as string)];
    await renderApp();
    await openThroughDialog("/b/a.mp3", "/b/b.mp3");
    const pause = deferred<null>();
    fake.commands.pause_audio = () => pause.promise;
    await act(async () => fake.send("menu_file_close"));
    await act(async () => panelProps.Sidebar.onSelectTrack(panelProps.Sidebar.tracks[1]));
    await settle();
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/b.mp3");
    await act(async () => pause.resolve(null));
    await settle();
    expect(panelProps.Sidebar.tracks.map((t: TrackInfo) => t.file_path)).toEqual(["/b/b.mp3"]);
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/b.mp3");
    expect(screen.getByRole("heading", { name: "B" })).toBeTruthy();
    expect(panelProps.NotesPanel.notes).toEqual([note("n", "/b/b.mp3")]);
    expect(panelProps.PlayerControls.disabled).toBe(false);
  });

  it.each([
    ["selecting", null, 0],
    ["resuming", 120, 120],
  ])("after %s a book whose load fails, the readouts are the new book's and the poll changes none", async (_case, saved, start) => {
    await playingBook();
    // The engine answers for the book it last loaded, the one playing before.
    fake.commands.get_audio_status = () =>
      status({ is_playing: true, current_time: 3, duration: 60, current_track: "/b/a.mp3", levels });
    await act(async () => vi.advanceTimersByTime(25));
    expect(readouts()).toMatchObject({ isPlaying: true, currentTime: 3 });
    fake.commands.get_saved_position = () => saved;
    fake.commands.load_track = () => {
      throw "Unsupported format or corrupt audio: /b/moved.m4b";
    };
    await act(async () => panelProps.Sidebar.onSelectTrack(track("/b/moved.m4b", { duration: 900 })));
    await settle();
    if (saved !== null) {
      fireEvent.click(screen.getByRole("button", { name: "Resume from 00:02:00" }));
      await settle();
    }
    await act(async () => vi.advanceTimersByTime(600));
    await settle();
    expect(panelProps.Sidebar.currentTrack.file_path).toBe("/b/moved.m4b");
    // The engine holds no sound after a failed load, so nothing plays.
    expect(readouts()).toEqual({ isPlaying: false, currentTime: start, duration: 900, levels: null });
  });

  it.each([
    ["Play", () => panelProps.PlayerControls.onTogglePlay()],
    ["a seek", () => panelProps.PlayerControls.onSeek(30)],
    ["a skip", () => panelProps.PlayerControls.onSeekRelative(10)],
    ["a chapter", () => panelProps.Sidebar.onSeekChapter({ id: 1, title: "One", start_time: 5, end_time: 9 })],
    ["a correction", () => panelProps.NotesPanel.onStartCapturingNote()],
  ])("%s after a failed load reaches no engine, which would reopen the book before, and says nothing", async (_case, run) => {
    await playingBook();
    fake.commands.get_saved_position = () => null;
    fake.commands.load_track = () => {
      throw "Unsupported format or corrupt audio: /b/moved.m4b";
    };
    await act(async () => panelProps.Sidebar.onSelectTrack(track("/b/moved.m4b", { duration: 900 })));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    fake.calls = [];
    vi.mocked(console.error).mockClear();
    await act(async () => void run());
    await settle();
    expect(fake.calls.map((c) => c.cmd).filter((cmd) => /toggle|seek|play|pause/.test(cmd))).toEqual([]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(panelProps.NotesPanel.isCapturingNote).toBe(false);
    expect(errors()).toEqual([]);
  });
});

describe("a book that cannot be loaded or played says so", () => {
  const problem = "Unsupported format or corrupt audio: /b/notes.mp3";

  function failing(cmd: string) {
    fake.commands[cmd] = () => {
      throw problem;
    };
  }

  function shownMessage() {
    const dialog = screen.getByRole("heading", { name: /^Couldn't/ }).closest<HTMLElement>("[role=dialog]")!;
    return {
      title: within(dialog).getByRole("heading").textContent,
      name: within(dialog).getByText("notes.mp3").tagName,
      paragraphs: [...dialog.querySelectorAll(".modal-body p")].map((p) => p.textContent),
    };
  }

  it.each([
    [
      "opening it",
      async () => {
        failing("load_track");
        await openThroughDialog("/b/notes.mp3");
      },
    ],
    [
      "resuming it",
      async () => {
        fake.commands.get_saved_position = () => 60;
        await openThroughDialog("/b/notes.mp3");
        failing("load_track");
        fireEvent.click(screen.getByRole("button", { name: "Resume from 00:01:00" }));
        await settle();
      },
    ],
    [
      "choosing it from the recent files",
      async () => {
        failing("load_track");
        await act(async () => fake.send("menu_recent_open", "/b/notes.mp3"));
        await settle();
      },
    ],
  ])("%s shows \"Couldn't open audiobook\" with the file's name and the error", async (_case, run) => {
    scanAll();
    await renderApp();
    await run();
    expect(shownMessage()).toEqual({ title: "Couldn't open audiobook", name: "STRONG", paragraphs: ["notes.mp3", problem] });
    expect(errors()).toContain(`Failed to start track: ${problem}`);
  });

  it.each([
    ["Play", () => panelProps.PlayerControls.onTogglePlay(), "toggle_playback", "Toggle play error"],
    ["a seek", () => panelProps.PlayerControls.onSeek(30), "seek_audio_to", "Seek error"],
    ["a skip", () => panelProps.PlayerControls.onSeekRelative(10), "seek_audio_relative", "Seek relative error"],
  ])("%s that fails shows \"Couldn't play audiobook\" with the file's name and the error", async (_case, run, cmd, line) => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/notes.mp3");
    failing(cmd);
    await act(async () => void run());
    await settle();
    expect(shownMessage()).toEqual({ title: "Couldn't play audiobook", name: "STRONG", paragraphs: ["notes.mp3", problem] });
    expect(errors()).toContain(`${line}: ${problem}`);
  });

  it("until a load succeeds the book's header and row say it could not be opened and its controls are off; selecting it again retries", async () => {
    scanAll((path) => ({ title: path === "/b/notes.mp3" ? "Notes" : "Good" }));
    failing("load_track");
    await renderApp();
    await openThroughDialog("/b/notes.mp3", "/b/good.mp3");
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    const off = () => ({
      header: document.querySelector(".track-main-artist")?.textContent,
      failed: [...panelProps.Sidebar.failedPaths],
      player: panelProps.PlayerControls.disabled,
      find: panelProps.FindBar.disabled,
      capture: panelProps.NotesPanel.captureDisabled,
    });
    const cannot = "Couldn't be opened. Select it again to retry.";
    expect(off()).toEqual({ header: cannot, failed: ["/b/notes.mp3"], player: true, find: true, capture: true });
    await act(async () => hookInputs.keys.openFind());
    expect(panelProps.FindBar.open).toBe(false);

    // Another book plays; the failed one's row still says so.
    fake.commands.load_track = () => status();
    await act(async () => panelProps.Sidebar.onSelectTrack(panelProps.Sidebar.tracks[1]));
    await settle();
    expect(off()).toEqual({ header: "good.mp3", failed: ["/b/notes.mp3"], player: false, find: false, capture: false });

    // Selected again, it loads this time.
    await act(async () => panelProps.Sidebar.onSelectTrack(panelProps.Sidebar.tracks[0]));
    await settle();
    expect(fake.callsOf("load_track").at(-1)).toMatchObject({ filePath: "/b/notes.mp3" });
    expect(off()).toEqual({ header: "notes.mp3", failed: [], player: false, find: false, capture: false });
  });

  it("a closed book's failure is forgotten", async () => {
    scanAll();
    failing("load_track");
    await renderApp();
    await openThroughDialog("/b/notes.mp3");
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await act(async () => fake.send("menu_file_close"));
    await settle();
    expect([...panelProps.Sidebar.failedPaths]).toEqual([]);
    expect(screen.getByRole("heading", { name: "No Audio Loaded" })).toBeTruthy();
  });

  it("the status poll shows no message of its own, also when it fails", async () => {
    scanAll();
    await renderApp();
    await openThroughDialog("/b/notes.mp3");
    failing("seek_audio_to");
    await act(async () => panelProps.PlayerControls.onSeek(30));
    await settle();
    failing("get_audio_status");
    await act(async () => vi.advanceTimersByTime(600));
    await settle();
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await act(async () => vi.advanceTimersByTime(600));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(errors()).toContain(`Status poll error: ${problem}`);
  });
});
