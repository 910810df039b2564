import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { focused, liveAt, setupUser, track } from "../lib/testing";
import type { Note } from "../lib/types";
import { NotesPanel, type NotesPanelProps } from "./NotesPanel";

// The export's preview never answers here; its own tests are beside the dialog.
const exportCommands = { exportNotes: vi.fn(() => new Promise<string>(() => {})), saveDialog: vi.fn(), writeTextFile: vi.fn() };

const book = (path: string) => track(path, { title: "Book" });

const note = (id: string, fields: Partial<Note> = {}): Note => ({
  id,
  track_path: "/a.mp3",
  page: "",
  line: "",
  timestamp: 10,
  formatted_time: "00:00:10",
  text: `note ${id}`,
  created_at: 1,
  ...fields,
});

// `currentTime` stands for the reported position.
type Given = Partial<NotesPanelProps> & { currentTime?: number };

function setup({ currentTime = 42.4, ...overrides }: Given = {}) {
  const live = liveAt(currentTime);
  const props: NotesPanelProps = {
    currentTrack: book("/a.mp3"),
    live,
    notes: [],
    isCapturingNote: false,
    onStartCapturingNote: vi.fn(),
    onCancelCapturingNote: vi.fn(),
    onAddNote: vi.fn().mockResolvedValue(undefined),
    onUpdateNote: vi.fn().mockResolvedValue(undefined),
    onDeleteNote: vi.fn().mockResolvedValue(undefined),
    onSeek: vi.fn(),
    exportCommands,
    ...overrides,
  };
  const user = setupUser();
  const view = render(<NotesPanel {...props} />);
  const update = ({ currentTime: time, ...change }: Given) => {
    if (time !== undefined) act(() => live.set({ time }));
    Object.assign(props, change);
    view.rerender(<NotesPanel {...props} />);
  };
  return { props, user, update, ...view };
}

// Lets the answers of the mocked callbacks arrive.
const flush = () => act(async () => {});
const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;

// Opens the form the way the shell does (its flag turns true) and waits for the text field to
// take the focus, as a user would before typing.
async function openForm(s: ReturnType<typeof setup>) {
  s.update({ isCapturingNote: true });
  await focused(field("Correction"));
}

describe("NotesPanel", () => {
  it("shows the count, the empty message and a disabled Add without a book", () => {
    setup({ currentTrack: null });
    expect(screen.getByText("Corrections and Comments (0)")).toBeTruthy();
    expect(screen.getByText(/No corrections captured yet/).textContent).toBe(
      'No corrections captured yet. Press / or click "Add Correction" to bookmark timestamps.',
    );
    expect(screen.getByTitle("Capture correction at current timestamp (Press /)")).toHaveProperty("disabled", true);
    expect(screen.queryByTitle("Export Corrections and Comments")).toBeNull();
  });

  it("opens the form at the position shown, focused on the text", async () => {
    const s = setup();
    await s.user.click(screen.getByTitle("Capture correction at current timestamp (Press /)"));
    expect(s.props.onStartCapturingNote).toHaveBeenCalledTimes(1);
    await openForm(s);
    expect(field("Timestamp").value).toBe("00:00:42");
    // The fields keep what was typed while the position moves.
    await s.user.type(field("Correction"), "typed");
    s.update({ currentTime: 99 });
    expect(field("Timestamp").value).toBe("00:00:42");
    expect(field("Correction").value).toBe("typed");
  });

  it("saves with Ctrl+Enter and an empty time at the position then; the Save button refuses it", async () => {
    const s = setup();
    await openForm(s);
    s.update({ currentTime: 300 }); // played on after the form opened
    await s.user.clear(field("Timestamp"));
    await s.user.type(field("Page number (optional)"), " 12 ");
    await s.user.type(field("Correction"), "  misread  ");
    await s.user.click(screen.getByTitle("Save (Ctrl+Enter)"));
    expect(s.props.onAddNote).not.toHaveBeenCalled(); // the required time blocks the button

    await s.user.type(field("Correction"), "{Control>}{Enter}{/Control}");
    expect(s.props.onAddNote).toHaveBeenCalledTimes(1);
    expect(vi.mocked(s.props.onAddNote).mock.calls[0][0]).toMatchObject({
      track_path: "/a.mp3",
      page: "12",
      line: "",
      timestamp: 300,
      formatted_time: "00:05:00",
      text: "misread",
    });
    await flush();
    expect(s.props.onCancelCapturingNote).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["saving with Ctrl+Enter", "x{Control>}{Enter}{/Control}"],
    ["cancelling with Escape", "x{Escape}"],
  ])("gives the focus to Add Correction once the form closes after %s", async (_name, keys) => {
    const s = setup();
    await openForm(s);
    await s.user.type(field("Correction"), keys);
    await flush();
    expect(s.props.onCancelCapturingNote).toHaveBeenCalledTimes(1);
    s.update({ isCapturingNote: false });
    expect(document.activeElement).toBe(screen.getByTitle("Capture correction at current timestamp (Press /)"));
  });

  it("writes a time of 1:75 anew as 00:02:15", async () => {
    const s = setup();
    await openForm(s);
    await s.user.clear(field("Timestamp"));
    await s.user.type(field("Timestamp"), "1:75");
    await s.user.type(field("Correction"), "x");
    await s.user.click(screen.getByTitle("Save (Ctrl+Enter)"));
    expect(vi.mocked(s.props.onAddNote).mock.calls[0][0]).toMatchObject({ timestamp: 135, formatted_time: "00:02:15" });
  });

  it("refuses a blank text", async () => {
    const s = setup();
    await openForm(s);
    await s.user.type(field("Correction"), "   ");
    expect(screen.getByTitle("Save (Ctrl+Enter)")).toHaveProperty("disabled", true);
    await s.user.type(field("Correction"), "{Control>}{Enter}{/Control}");
    expect(s.props.onAddNote).not.toHaveBeenCalled();
  });

  it("keeps the text and shows the failure when the add fails, and clears only after a success", async () => {
    const onAddNote = vi.fn().mockRejectedValueOnce("Disk full").mockResolvedValueOnce(undefined);
    const s = setup({ onAddNote });
    await openForm(s);
    await s.user.type(field("Correction"), "keep me");
    await s.user.type(field("Correction"), "{Control>}{Enter}{/Control}");
    await flush();
    expect(screen.getByRole("alert")).toHaveProperty("textContent", "Couldn't save the correction: Disk full");
    expect(field("Correction").value).toBe("keep me");
    expect(s.props.onCancelCapturingNote).not.toHaveBeenCalled();

    await s.user.type(field("Correction"), "{Control>}{Enter}{/Control}");
    await flush();
    expect(s.props.onCancelCapturingNote).toHaveBeenCalledTimes(1);
    expect(field("Correction").value).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  // The form stays bound to the book it was opened for; a cleared time takes that book's position
  // when saving while it is current, else where it stood when the form opened.
  it.each([
    ["played on", 61, [{ currentTime: 61 }]],
    ["selected again and moved", 7, [{ currentTrack: book("/a.mp3"), currentTime: 7 }]],
    ["left for another book", 42.4, [{ currentTrack: book("/b.mp3"), currentTime: 5 }]],
    ["left and come back to", 90, [{ currentTrack: book("/b.mp3"), currentTime: 5 }, { currentTrack: book("/a.mp3"), currentTime: 90 }]],
  ])("a cleared time of a form whose book was %s saves to that book at %s s", async (_case, timestamp, changes) => {
    const s = setup();
    await openForm(s);
    await s.user.clear(field("Timestamp"));
    for (const change of changes) s.update(change);
    await s.user.type(field("Correction"), "for book a{Control>}{Enter}{/Control}");
    expect(vi.mocked(s.props.onAddNote).mock.calls[0][0]).toMatchObject({ track_path: "/a.mp3", timestamp });
  });

  it("does not save a form that belongs to no book", async () => {
    const s = setup({ currentTrack: null, formTrack: null });
    await openForm(s);
    await s.user.type(field("Correction"), "orphan{Control>}{Enter}{/Control}");
    expect(s.props.onAddNote).not.toHaveBeenCalled();
  });

  it("while its book is not the current one the form's hint names that book, and the note goes there", async () => {
    const hint = () => screen.getByText(/^New correction/);
    const a = track("/a.mp3", { title: "The First Book" });
    const s = setup({ currentTrack: a, formTrack: a });
    await openForm(s);
    expect(hint().textContent).toBe("New correction — Page and Line can be left blank.");
    s.update({ currentTrack: track("/b.mp3", { title: "Another" }) });
    expect(hint().textContent).toBe("New correction for The First Book — Page and Line can be left blank.");
    expect(within(hint()).getByText("The First Book").tagName).toBe("STRONG");
    s.update({ currentTrack: null });
    expect(hint().textContent).toContain("for The First Book");
    await s.user.type(field("Correction"), "kept{Control>}{Enter}{/Control}");
    expect(vi.mocked(s.props.onAddNote).mock.calls[0][0]).toMatchObject({ track_path: "/a.mp3", timestamp: 42, text: "kept" });
    s.update({ currentTrack: a });
    expect(hint().textContent).toBe("New correction — Page and Line can be left blank.");
  });

  it.each([
    ["the text", "Correction", "x", "text"],
    ["the page", "Page number (optional)", "3", "page"],
    ["the line", "Line number (optional)", "7", "line"],
    ["the time", "Timestamp", "1", "time"],
  ])("tells the shell once %s holds something typed, and what, and not for blanks", async (_case, name, typed, key) => {
    const onFormDraftChange = vi.fn();
    const hasDraft = () => onFormDraftChange.mock.lastCall?.[0];
    const s = setup({ onFormDraftChange });
    await openForm(s);
    expect(hasDraft()).toBe(false);
    if (name !== "Timestamp") {
      await s.user.type(field(name), "  ");
      expect(hasDraft()).toBe(false);
    }
    await s.user.type(field(name), typed);
    expect(hasDraft()).toBe(true);
    expect(onFormDraftChange.mock.lastCall?.[1][key]).toContain(typed);
    s.update({ isCapturingNote: false });
    expect(hasDraft()).toBe(false);
  });

  it("a form opening takes the fields the shell restored, once", async () => {
    const restored = { page: "41", line: "3", time: "00:12:00", text: "Mispronounced: Worc" };
    const takeRestoredDraft = vi.fn().mockReturnValueOnce(restored).mockReturnValue(null);
    const s = setup({ takeRestoredDraft });
    await openForm(s);
    expect([field("Page number (optional)"), field("Line number (optional)"), field("Timestamp"), field("Correction")].map(
      (f) => f.value,
    )).toEqual(["41", "3", "00:12:00", "Mispronounced: Worc"]);
    s.update({ isCapturingNote: false });
    await openForm(s);
    expect(field("Correction").value).toBe("");
  });

  it("the Add button is off while the shell says no correction can be taken", () => {
    setup({ captureDisabled: true });
    expect(screen.getByTitle("Capture correction at current timestamp (Press /)")).toHaveProperty("disabled", true);
  });

  it("cancels with Escape anywhere in the form", async () => {
    const s = setup();
    await openForm(s);
    await s.user.type(field("Line number (optional)"), "{Escape}");
    expect(s.props.onCancelCapturingNote).toHaveBeenCalledTimes(1);
  });

  it("shows the search row above three notes and filters only while it is shown", async () => {
    const four = [
      note("a", { page: "12", text: "first" }),
      note("b", { page: "120", text: "second" }),
      note("c", { text: "line 12 of it" }),
      note("d", { formatted_time: "00:12:00", text: "fourth" }),
    ];
    const s = setup({ notes: four.slice(0, 3) });
    expect(screen.queryByPlaceholderText("Search corrections, timestamps, page or line...")).toBeNull();
    s.update({ notes: four });
    const search = screen.getByPlaceholderText("Search corrections, timestamps, page or line...");
    await s.user.type(search, "12");
    const texts = () => [...document.querySelectorAll(".note-content")].map((e) => e.textContent);
    expect(texts()).toEqual(["first", "line 12 of it", "fourth"]);
    expect(screen.getByText("Corrections and Comments (4)")).toBeTruthy();
    // Down to three notes the row goes, and so does its filter.
    s.update({ notes: four.slice(1) });
    expect(texts()).toEqual(["second", "line 12 of it", "fourth"]);
  });

  it("draws a card's cells and jumps to its time", async () => {
    const s = setup({ notes: [note("a", { page: "3", line: "", timestamp: 75, formatted_time: "00:01:15" })] });
    const card = document.querySelector(".note-card")!;
    const refs = card.querySelectorAll(".note-ref");
    expect([...refs].map((r) => [r.className, (r as HTMLElement).dataset.text])).toEqual([
      ["note-ref drawn-text", "3"],
      ["note-ref empty drawn-text", "—"],
    ]);
    expect(document.querySelector(".notes-grid-header")?.getAttribute("aria-hidden")).toBe("true");
    await s.user.click(within(card as HTMLElement).getByTitle("Jump to timestamp"));
    expect(s.props.onSeek).toHaveBeenCalledWith(75);
  });

  it("shows note text holding markup as literal text", () => {
    setup({ notes: [note("x", { text: "<img src=x onerror=alert(1)>", page: "<b>1</b>" })] });
    expect(document.querySelector(".note-content")?.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(document.querySelector(".note-card img, .note-card b")).toBeNull();
  });

  it("names each card's Edit and Delete by its time and the start of its text, apart when two share a time", () => {
    setup({
      notes: [
        note("a", { text: "first" }),
        note("b", { text: "Mispronounced:\nWorcester, said as Wor-ces-ter throughout the chapter" }),
        note("c", { text: "second", formatted_time: "00:02:00" }),
      ],
    });
    expect(screen.getByRole("button", { name: "Edit the note at 00:02:00: second" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Delete the note at 00:00:10: first" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Delete the note at 00:00:10: Mispronounced: Worcester, said…" })).toBeTruthy();
  });

  it("is a list of notes, each with its page and line said as such", () => {
    setup({ notes: [note("a", { page: "41", line: "1" }), note("b", { page: "", line: "7" })] });
    const list = screen.getByRole("list", { name: "Corrections and Comments (2)" });
    const notes = within(list).getAllByRole("listitem");
    expect(notes).toHaveLength(2);
    // What a screen reader reads of each note: all its text, hidden parts included.
    const heard = (e: Element) => {
      const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
      const parts: string[] = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) parts.push(node.textContent ?? "");
      return parts.join(" ");
    };
    expect(notes.map(heard)).toEqual(["Page 41, line 1 00:00:10 note a", "No page, line 7 00:00:10 note b"]);
  });

  it("has no list while there are no notes, only the hint", () => {
    setup({ notes: [] });
    expect(screen.queryByRole("list")).toBeNull();
    expect(screen.getByText(/No corrections captured yet/)).toBeTruthy();
  });

  it.each([
    ["a new correction saved", "Correction saved"],
    ["an edit saved", "Correction changed"],
    ["a note deleted", "Correction deleted"],
  ])("says in a polite status when %s", async (what, said) => {
    const s = setup({ notes: [note("a")] });
    const status = () => within(document.querySelector(".notes-container") as HTMLElement).getByRole("status");
    expect(status().textContent?.trim()).toBe("");
    if (what === "a new correction saved") {
      await openForm(s);
      await s.user.type(field("Correction"), "x{Control>}{Enter}{/Control}");
    } else if (what === "an edit saved") {
      await s.user.click(screen.getByTitle("Edit Note"));
      await s.user.type(field("Correction"), "y{Control>}{Enter}{/Control}");
    } else {
      await s.user.click(screen.getByTitle("Delete Note"));
    }
    await flush();
    expect(status().textContent?.trim()).toBe(said);
  });

  it("says a second save again, and nothing for a failed one", async () => {
    const s = setup({ notes: [note("a")] });
    const status = () => within(document.querySelector(".notes-container") as HTMLElement).getByRole("status");
    await s.user.click(screen.getByTitle("Delete Note"));
    await flush();
    const first = status().textContent;
    s.update({ notes: [note("b")] });
    await s.user.click(screen.getByTitle("Delete Note"));
    await flush();
    expect(status().textContent?.trim()).toBe("Correction deleted");
    expect(status().textContent).not.toBe(first);
    s.update({ notes: [note("c")], onDeleteNote: vi.fn().mockRejectedValue("disk full") });
    const before = status().textContent;
    vi.spyOn(console, "error").mockImplementation(() => {});
    await s.user.click(screen.getByTitle("Delete Note"));
    await flush();
    expect(status().textContent).toBe(before);
  });

  it.each([
    ["saving", "{Control>}{Enter}{/Control}"],
    ["Escape", "{Escape}"],
  ])("gives the focus back to the note's Edit button after %s an edit", async (_name, keys) => {
    const s = setup({ notes: [note("a"), note("b", { text: "second" })] });
    await s.user.click(screen.getAllByTitle("Edit Note")[1]);
    await s.user.type(field("Correction"), keys);
    await flush();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Edit the note at 00:00:10: second" }));
  });

  it.each([
    ["the next note's", ["a", "b", "c"], "b", "note c"],
    ["the note before's, after the last", ["a", "b"], "b", "note a"],
  ])("gives the focus to %s Delete button once a note is deleted", async (_name, ids, gone, next) => {
    const s = setup({ notes: ids.map((id) => note(id)) });
    await s.user.click(screen.getAllByTitle("Delete Note")[ids.indexOf(gone)]);
    await flush();
    s.update({ notes: ids.filter((id) => id !== gone).map((id) => note(id)) });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: `Delete the note at 00:00:10: ${next}` }));
  });

  it("gives the focus to Add Correction once the last note is deleted", async () => {
    const s = setup({ notes: [note("a")] });
    await s.user.click(screen.getByTitle("Delete Note"));
    await flush();
    s.update({ notes: [] });
    expect(document.activeElement).toBe(screen.getByTitle("Capture correction at current timestamp (Press /)"));
  });

  it("deletes at once without asking", async () => {
    const s = setup({ notes: [note("a")] });
    await s.user.click(screen.getByTitle("Delete Note"));
    expect(s.props.onDeleteNote).toHaveBeenCalledWith("a");
  });

  it("edits a note: an unreadable time moves it to 0, Escape leaves without saving", async () => {
    const s = setup({ notes: [note("a", { page: "1", text: "old" }), note("b", { text: "other" })] });
    await s.user.click(screen.getAllByTitle("Edit Note")[0]);
    expect(document.activeElement).toBe(field("Correction"));
    expect(field("Page number (optional)").value).toBe("1");
    await s.user.clear(field("Timestamp"));
    await s.user.type(field("Timestamp"), "later");
    await s.user.clear(field("Correction"));
    await s.user.type(field("Correction"), " new {Control>}{Enter}{/Control}");
    expect(s.props.onUpdateNote).toHaveBeenCalledWith("a", {
      page: "1",
      line: "",
      text: "new",
      timestamp: 0,
      formatted_time: "00:00:00",
    });
    await flush();
    expect(screen.queryByLabelText("Correction")).toBeNull();

    await s.user.click(screen.getAllByTitle("Edit Note")[1]);
    await s.user.type(field("Correction"), " changed{Escape}");
    expect(screen.queryByLabelText("Correction")).toBeNull();
    expect(s.props.onUpdateNote).toHaveBeenCalledTimes(1);
  });

  it("keeps the edited values and shows the failure when an edit fails", async () => {
    const s = setup({ notes: [note("a", { text: "old" })], onUpdateNote: vi.fn().mockRejectedValue("Locked") });
    await s.user.click(screen.getByTitle("Edit Note"));
    await s.user.clear(field("Correction"));
    await s.user.type(field("Correction"), "edited");
    await s.user.click(screen.getByTitle("Save"));
    await flush();
    expect(screen.getByRole("alert")).toHaveProperty("textContent", "Couldn't save the change: Locked");
    expect(field("Correction").value).toBe("edited");
  });

  it("tells an open edit while it changes its note, and nothing once it ends or its book closes", async () => {
    const onEditDraftChange = vi.fn();
    const s = setup({ notes: [note("a", { page: "1", text: "old" })], onEditDraftChange });
    const last = () => onEditDraftChange.mock.calls.at(-1)?.[0];
    await s.user.click(screen.getByTitle("Edit Note"));
    expect(last()).toBeNull(); // open but unchanged
    await s.user.type(field("Correction"), " and new");
    expect(last()).toEqual({
      track: s.props.currentTrack,
      note: note("a", { page: "1", text: "old" }),
      fields: { page: "1", line: "", time: "00:00:10", text: "old and new" },
    });
    await s.user.type(field("Correction"), "{Escape}");
    expect(last()).toBeNull();

    await s.user.click(screen.getByTitle("Edit Note"));
    await s.user.type(field("Line number (optional)"), "7");
    expect(last()?.fields.line).toBe("7");
    s.update({ currentTrack: null, notes: [] });
    expect(last()).toBeNull();
  });

  it("keeps an edit of a book still open when another book is closed", async () => {
    const onEditDraftChange = vi.fn();
    const s = setup({ notes: [note("a", { text: "old" })], onEditDraftChange });
    await s.user.click(screen.getByTitle("Edit Note"));
    await s.user.type(field("Correction"), " and new");
    // Another book is selected, then closed: the edit's book stays listed.
    s.update({ currentTrack: book("/b.mp3"), notes: [] });
    s.update({ currentTrack: null });
    expect(onEditDraftChange.mock.calls.at(-1)?.[0]?.fields.text).toBe("old and new");
    s.update({ currentTrack: book("/a.mp3"), notes: [note("a", { text: "old" })] });
    expect(field("Correction").value).toBe("old and new");
  });

  it.each([
    ["blanks around the text", "Correction", "  "],
    ["the same time written otherwise", "Timestamp", "{Control>}a{/Control}0:00:10"],
  ])("an edit that would save the note as it is, %s, is no unsaved typing", async (_case, name, keys) => {
    const onEditDraftChange = vi.fn();
    const s = setup({ notes: [note("a", { text: "old" })], onEditDraftChange });
    await s.user.click(screen.getByTitle("Edit Note"));
    await s.user.type(field(name), keys);
    expect(onEditDraftChange.mock.calls.at(-1)?.[0]).toBeNull();
  });

  it("reopens an edit brought back, with its typed fields, focused", async () => {
    const onEditDraftChange = vi.fn();
    const saved = note("b", { text: "stored" });
    const s = setup({ notes: [note("a"), saved], onEditDraftChange });
    const fields = { page: "4", line: "", time: "00:00:12", text: "stored, changed" };
    s.update({ restoredEdit: { track: s.props.currentTrack!, note: saved, fields } });
    await focused(field("Correction"));
    expect([field("Page number (optional)").value, field("Timestamp").value, field("Correction").value]).toEqual(["4", "00:00:12", "stored, changed"]);
    expect(onEditDraftChange.mock.calls.at(-1)?.[0]).toEqual({ track: s.props.currentTrack, note: saved, fields });
    await s.user.click(screen.getByTitle("Save"));
    expect(s.props.onUpdateNote).toHaveBeenCalledWith("b", { page: "4", line: "", text: "stored, changed", timestamp: 12, formatted_time: "00:00:12" });
  });

  it("keeps edit mode on a blank text", async () => {
    const s = setup({ notes: [note("a")] });
    await s.user.click(screen.getByTitle("Edit Note"));
    await s.user.clear(field("Correction"));
    fireEvent.click(screen.getByTitle("Save"));
    await flush();
    expect(s.props.onUpdateNote).not.toHaveBeenCalled();
    expect(screen.getByLabelText("Correction")).toBeTruthy();
  });
});
