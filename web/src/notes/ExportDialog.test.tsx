import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ExportCommands } from "./ExportDialog";
import { LivePlayback } from "../lib/livePlayback";
import { track } from "../lib/testing";
import type { Note } from "../lib/types";
import { NotesPanel, type NotesPanelProps } from "./NotesPanel";

const exportTrackNotes = vi.fn<ExportCommands["exportNotes"]>();
const save = vi.fn<ExportCommands["saveDialog"]>();
const write = vi.fn<ExportCommands["writeTextFile"]>();
const exportCommands: ExportCommands = { exportNotes: exportTrackNotes, saveDialog: save, writeTextFile: write };

const book = track("/books/a.m4b", { title: "A/B: Part 1?" });

const notes: Note[] = ["alpha", "beta", "gamma", "delta"].map((text, i) => ({
  id: `n${i}`,
  track_path: book.file_path,
  page: "",
  line: "",
  timestamp: i,
  formatted_time: `00:00:0${i}`,
  text,
  created_at: 0,
}));

// The dialog's state is held by the panel, so it is driven through the panel's Export button.
function renderPanel(overrides: Partial<NotesPanelProps> = {}) {
  const props: NotesPanelProps = {
    currentTrack: book,
    live: new LivePlayback(),
    notes,
    isCapturingNote: false,
    onStartCapturingNote: vi.fn(),
    onCancelCapturingNote: vi.fn(),
    onAddNote: vi.fn(),
    onUpdateNote: vi.fn(),
    onDeleteNote: vi.fn(),
    onSeek: vi.fn(),
    exportCommands,
    ...overrides,
  };
  return render(<NotesPanel {...props} />);
}

const openExport = () => fireEvent.click(screen.getByTitle("Export Corrections and Comments"));
const preview = () => screen.getByLabelText("Export preview") as HTMLTextAreaElement;
// Looked for inside the dialog only: a search by role and name weighs every candidate in jsdom.
const dialogButton = (name: string | RegExp) => within(screen.getByRole("dialog")).getByRole("button", { name });
const checkbox = () => screen.queryByLabelText("Include headers in export") as HTMLInputElement | null;
const flush = () => act(async () => {});

// Answers each export request with a text naming its arguments.
function answerByArguments() {
  exportTrackNotes.mockImplementation(async (n, title, format, headers) => `${format}|${headers}|${title}|${n.length}`);
}

beforeEach(() => {
  exportTrackNotes.mockReset();
  save.mockReset();
  write.mockReset();
});

afterEach(() => vi.useRealTimers());

describe("ExportDialog", () => {
  it("starts on tsv with the box clear and the preview empty until the answer arrives", async () => {
    let answer: (text: string) => void = () => {};
    exportTrackNotes.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    renderPanel();
    openExport();
    expect(dialogButton("Spreadsheet (TSV)").className).toBe("btn-action primary");
    expect(dialogButton("JSON (technical)").className).toBe("btn-action");
    expect(checkbox()?.checked).toBe(false);
    expect(preview().value).toBe("");
    expect(preview().getAttribute("wrap")).toBe("off");
    expect(document.querySelector(".export-columns-header")?.textContent).toBe("Page\tLine\tTimestamp\tCorrection");
    expect(exportTrackNotes).toHaveBeenCalledWith(notes, "A/B: Part 1?", "tsv", false);
    await act(async () => answer("a\tb"));
    expect(preview().value).toBe("a\tb");
  });

  it("requests each format, carries the headers choice and keeps the box as it was left", async () => {
    answerByArguments();
    renderPanel();
    openExport();
    await flush();
    fireEvent.click(checkbox()!);
    await flush();
    expect(preview().value).toBe("tsv|true|A/B: Part 1?|4");

    fireEvent.click(dialogButton("Formatted table"));
    await flush();
    expect(checkbox()).toBeNull();
    expect(document.querySelector(".export-columns-header")).toBeNull();
    expect(preview().value).toBe("table|true|A/B: Part 1?|4");
    expect(preview().getAttribute("wrap")).toBe("soft");
    expect(screen.getByText("A neat table you can paste into an email or a document.").className).toBe(
      "export-format-help",
    );

    fireEvent.click(dialogButton("JSON (technical)"));
    await flush();
    expect(preview().value).toBe("json|true|A/B: Part 1?|4");

    fireEvent.click(dialogButton("Spreadsheet (TSV)"));
    await flush();
    expect(checkbox()?.checked).toBe(true);
    expect(exportTrackNotes.mock.calls.map((c) => `${c[2]}:${c[3]}`)).toEqual([
      "tsv:false",
      "tsv:true",
      "table:true",
      "json:true",
      "tsv:true",
    ]);
  });

  it("exports all notes while the search hides some, under the file name when there is no title", async () => {
    answerByArguments();
    renderPanel({ currentTrack: { ...book, title: null } });
    fireEvent.change(screen.getByPlaceholderText("Search corrections, timestamps, page or line..."), {
      target: { value: "alpha" },
    });
    expect(document.querySelectorAll(".note-content")).toHaveLength(1);
    openExport();
    await flush();
    expect(preview().value).toBe("tsv|false|a.m4b|4");
  });

  it("keeps a newer preview when an older answer arrives late", async () => {
    const answers: ((text: string) => void)[] = [];
    exportTrackNotes.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    renderPanel();
    openExport();
    fireEvent.click(dialogButton("JSON (technical)"));
    await act(async () => answers[1]("json text"));
    await act(async () => answers[0]("tsv text"));
    expect(preview().value).toBe("json text");
  });

  it("keeps the previous text when an export fails", async () => {
    exportTrackNotes.mockResolvedValueOnce("first").mockRejectedValueOnce("boom");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderPanel();
    openExport();
    await flush();
    fireEvent.click(dialogButton("JSON (technical)"));
    await flush();
    expect(preview().value).toBe("first");
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });

  it("shows Copied! for 2000 ms after a copy, the earliest timer ending it", async () => {
    vi.useFakeTimers();
    exportTrackNotes.mockResolvedValue("text to copy");
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderPanel();
    openExport();
    await flush();
    // Looked up once, and kept across the renders.
    const copyButton = dialogButton("Copy to Clipboard");
    fireEvent.click(copyButton);
    await flush();
    expect(writeText).toHaveBeenCalledWith("text to copy");
    expect(copyButton.textContent).toBe("Copied!");
    await act(async () => vi.advanceTimersByTime(1500));
    fireEvent.click(copyButton);
    await flush();
    await act(async () => vi.advanceTimersByTime(499));
    expect(copyButton.textContent).toBe("Copied!");
    await act(async () => vi.advanceTimersByTime(1));
    expect(copyButton.textContent).toBe("Copy to Clipboard");
  });

  it("leaves Copied! unset when the clipboard refuses", async () => {
    exportTrackNotes.mockResolvedValue("t");
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: vi.fn().mockRejectedValue("denied") },
      configurable: true,
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderPanel();
    openExport();
    fireEvent.click(dialogButton("Copy to Clipboard"));
    await flush();
    expect(error).toHaveBeenCalledWith("Failed to copy export content: ", "denied");
    expect(dialogButton("Copy to Clipboard")).toBeTruthy();
    error.mockRestore();
  });

  it.each([
    ["tsv", "Spreadsheet (TSV)", "tsv"],
    ["json", "JSON (technical)", "json"],
    ["table", "Formatted table", "md"],
  ])("saves %s under the title as it is, with its one filter, and closes", async (_f, label, ext) => {
    exportTrackNotes.mockResolvedValue("exported");
    save.mockResolvedValue("/out/file");
    write.mockResolvedValue(undefined);
    renderPanel();
    openExport();
    fireEvent.click(dialogButton(label));
    await flush();
    fireEvent.click(dialogButton("Save to File..."));
    await flush();
    expect(save).toHaveBeenCalledWith({
      defaultPath: `A/B: Part 1?_notes.${ext}`,
      filters: [{ name: "Export", extensions: [ext] }],
    });
    expect(write).toHaveBeenCalledWith("/out/file", "exported");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["tsv", "Spreadsheet (TSV)", "_notes.tsv"],
    ["json", "JSON (technical)", "_notes.json"],
  ])("proposes a %s name that fits 255 bytes for a 300-character title, keeping the suffix", async (_f, label, suffix) => {
    exportTrackNotes.mockResolvedValue("exported");
    save.mockResolvedValue(null);
    const title = "Ä".repeat(300);
    renderPanel({ currentTrack: track("/books/long.m4b", { title }) });
    openExport();
    fireEvent.click(dialogButton(label));
    await flush();
    fireEvent.click(dialogButton("Save to File..."));
    await flush();
    const proposed = save.mock.calls[0][0]!.defaultPath!;
    expect(proposed).toBe("Ä".repeat((255 - suffix.length) >> 1) + suffix);
    expect(new TextEncoder().encode(proposed).length).toBeLessThanOrEqual(255);
  });

  it("stays open when saving is cancelled or fails; a failure says the native text and keeps the choices until a save succeeds", async () => {
    exportTrackNotes.mockResolvedValue("exported");
    save.mockResolvedValueOnce(null).mockResolvedValueOnce("/out/x.tsv").mockResolvedValueOnce("/elsewhere/x.md");
    write.mockRejectedValueOnce("No space left").mockResolvedValueOnce(undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderPanel();
    openExport();
    await flush();
    fireEvent.click(dialogButton("Save to File..."));
    await flush();
    expect(write).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(dialogButton("Save to File..."));
    await flush();
    expect(error).toHaveBeenCalledWith("Failed to save export file: ", "No space left");
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Couldn't save the file: No space left");
    // The user chooses another form and saves elsewhere.
    fireEvent.click(dialogButton("Formatted table"));
    expect(screen.getByRole("alert").textContent).toBe("Couldn't save the file: No space left");
    fireEvent.click(dialogButton("Save to File..."));
    await flush();
    expect(write).toHaveBeenLastCalledWith("/elsewhere/x.md", "exported");
    expect(screen.queryByRole("dialog")).toBeNull();
    error.mockRestore();
  });

  it("drops a failed save's message when the next attempt is cancelled", async () => {
    exportTrackNotes.mockResolvedValue("exported");
    save.mockResolvedValueOnce("/out/x.tsv").mockResolvedValueOnce(null);
    write.mockRejectedValueOnce("No space left");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderPanel();
    openExport();
    await flush();
    fireEvent.click(dialogButton("Save to File..."));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Couldn't save the file: No space left");
    fireEvent.click(dialogButton("Save to File..."));
    await flush();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    error.mockRestore();
  });

  it("closes with its button, Escape and the overlay, and keeps its state for the next opening", async () => {
    answerByArguments();
    renderPanel();
    openExport();
    await flush();
    fireEvent.click(screen.getByRole("dialog"));
    expect(screen.getByRole("dialog")).toBeTruthy(); // a click inside stays inside
    fireEvent.click(dialogButton("Formatted table"));
    await flush();
    fireEvent.click(document.querySelector(".modal-overlay")!);
    expect(screen.queryByRole("dialog")).toBeNull();

    let answer: (text: string) => void = () => {};
    exportTrackNotes.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    openExport();
    expect(dialogButton("Formatted table").className).toBe("btn-action primary");
    expect(preview().value).toBe("table|false|A/B: Part 1?|4"); // the last text until the new one
    await act(async () => answer("fresh"));
    expect(preview().value).toBe("fresh");
    const e = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => {
      window.dispatchEvent(e);
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(e.defaultPrevented).toBe(false);

    openExport();
    fireEvent.click(dialogButton("Close"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("without a book requests nothing and does not save, while Copy still copies", async () => {
    // The copy's 2000 ms timer must not outlive the test file.
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderPanel({ currentTrack: null });
    openExport();
    fireEvent.click(dialogButton("Save to File..."));
    fireEvent.click(dialogButton("Copy to Clipboard"));
    await flush();
    expect(exportTrackNotes).not.toHaveBeenCalled();
    expect(save).not.toHaveBeenCalled();
    expect(writeText).toHaveBeenCalledWith("");
  });
});
