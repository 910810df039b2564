// The page started again after its process ended: the record it keeps in the session storage,
// and what the shell brings back from it.
import { StrictMode } from "react";
import { act, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_PREFERENCES, type TrackInfo } from "../lib/types";
import { fake, track } from "./testBridge";
import { panelProps, resetPanels } from "./testPanels";
import { readPageSession, writePageSession, type PageSession } from "./pageSession";
import { App } from "./App";

vi.mock("../bridge", async () => (await import("./testBridge")).bridgeMock);
vi.mock("../transport", async () => (await import("./testPanels")).transportMock);
vi.mock("../notes", async () => (await import("./testPanels")).notesMock);
vi.mock("../dialogs", async () => (await import("./testPanels")).dialogsMock);
vi.mock("../menus", async () => (await import("./testPanels")).menusMock);
vi.mock("../updates", async () => (await import("./testPanels")).updatesMock);

const A = "/books/a.mp3";
const B = "/books/b.m4b";
const TYPED = { bookPath: B, page: "41", line: "3", time: "00:12:00", text: "Mispronounced: Worc" };

async function settle(): Promise<void> {
  for (let i = 0; i < 8; i++) await act(async () => {});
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
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  sessionStorage.clear();
  fake.reset();
  resetPanels();
  fake.commands = {
    get_app_preferences: () => DEFAULT_PREFERENCES,
    get_recent_files: () => [],
    set_track_menu_enabled: () => null,
    scan_track_metadata: ({ filePath }) => track(filePath as string),
    get_saved_position: ({ filePath }) => (filePath === B ? 754 : 30),
    get_track_notes: () => [],
    load_track: () => null,
  };
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the page's record of the run", () => {
  it("reads back what was written, and nothing from a first start or an unreadable record", () => {
    expect(readPageSession()).toBeNull();
    const session: PageSession = { books: [A, B], current: B, typed: TYPED, typedLost: false };
    writePageSession(session);
    expect(readPageSession()).toEqual(session);
    for (const text of ["{", '{"books": "a"}', '{"books": [1]}']) {
      sessionStorage.setItem("ostrel.page-session", text);
      expect(readPageSession(), text).toBeNull();
    }
  });

  it("keeps the books without the typed text when the text does not fit, and says it was lost", () => {
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (value.includes(TYPED.text)) throw new DOMException("full", "QuotaExceededError");
      setItem.call(this, key, value);
    });
    writePageSession({ books: [A, B], current: B, typed: TYPED, typedLost: false });
    expect(readPageSession()).toEqual({ books: [A, B], current: B, typed: null, typedLost: true });
  });
});

describe("a page started again after its process ended", () => {
  const message = () => screen.getByRole("dialog", { name: "The page was started again" });

  it("lists the books again, loads the current one paused at its recorded place and reopens the typed correction", async () => {
    writePageSession({ books: [A, B], current: B, typed: TYPED, typedLost: false });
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

  it.each([
    ["the text could not be written", { typed: null, typedLost: true }],
    ["the form's book is gone", { typed: { ...TYPED, bookPath: "/books/gone.mp3" }, typedLost: false }],
  ])("says the typed correction could not be kept when %s", async (_case, record) => {
    writePageSession({ books: [A, B], current: A, ...record });
    await renderApp();
    expect(within(message()).getByText("The correction you were typing could not be kept.")).toBeTruthy();
    expect(panelProps.NotesPanel.isCapturingNote).toBe(false);
  });

  it("says nothing on a first start, and records the books once they are open", async () => {
    fake.commands.get_saved_position = () => null;
    await renderApp();
    expect(screen.queryByRole("dialog")).toBeNull();
    fake.dialogAnswers.push([A, B]);
    await act(async () => panelProps.Sidebar.onAddFiles());
    await settle();
    expect(readPageSession()).toEqual({ books: [A, B], current: A, typed: null, typedLost: false });
    await act(async () => panelProps.NotesPanel.onStartCapturingNote());
    await act(async () => panelProps.NotesPanel.onFormDraftChange(true, { page: "", line: "", time: "00:00:30", text: "x" }));
    expect(readPageSession()?.typed).toEqual({ bookPath: A, page: "", line: "", time: "00:00:30", text: "x" });
  });
});
