import { memo, useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import type { FormEvent, KeyboardEvent as ReactKeyboardEvent, ReactNode } from "react";
import { Check, Pen, Plus, Search, Trash, Upload, X } from "lucide-react";
import { returnFocus } from "../lib/focusReturn";
import { modalShown, standInForDialogOpener } from "../lib/ModalFrame";
import { errorText } from "../lib/errorText";
import { displayTitle } from "../lib/fileNames";
import { formatTime } from "../lib/time";
import { isMac } from "../lib/platform";
import type { LivePlayback } from "../lib/livePlayback";
import type { CorrectionFields, Note, NoteEdit, NoteUpdate, TrackInfo } from "../lib/types";
import { ExportDialog, INITIAL_EXPORT_STATE, type ExportCommands, type ExportState } from "./ExportDialog";
import { buildNote, buildUpdate, holdsUpdate, NOTE_COLUMNS, SEARCH_ROW_AFTER, textStart, visibleNotes } from "./noteRules";

export interface NotesPanelProps {
  currentTrack: TrackInfo | null;
  live: LivePlayback; // the reported position, read when the form opens
  notes: Note[];
  isCapturingNote: boolean;
  // The book the open form belongs to; when not given, the one current as the form opened.
  formTrack?: TrackInfo | null;
  // The Add button is off although a book is current (its load failed).
  captureDisabled?: boolean;
  // Told whether the open form holds anything typed, so closing its book can ask first, and what.
  onFormDraftChange?: (hasDraft: boolean, typed: CorrectionFields) => void;
  // What a form opening now starts with in place of empty fields, once (a page started again).
  takeRestoredDraft?: () => CorrectionFields | null;
  // Told the open edit of a saved note while its fields differ from the note's, else null.
  onEditDraftChange?: (edit: NoteEdit | null) => void;
  // An edit to reopen as it was typed (a page started again); each new one is reopened once.
  restoredEdit?: NoteEdit | null;
  onStartCapturingNote: () => void;
  onCancelCapturingNote: () => void;
  // Each settles once the list has been read back; a rejection carries the command's text.
  onAddNote: (note: Note) => Promise<unknown> | void;
  onUpdateNote: (id: string, update: NoteUpdate) => Promise<unknown> | void;
  onDeleteNote: (id: string) => Promise<unknown> | void;
  onSeek: (seconds: number) => void;
  // What the export dialog asks of the native side.
  exportCommands: ExportCommands;
}

const FORM_FOCUS_DELAY_MS = 50;

function NotesGridHeader() {
  return (
    <div className="notes-grid notes-grid-header" aria-hidden="true">
      {NOTE_COLUMNS.map((name) => (
        <div key={name}>{name}</div>
      ))}
      <div />
    </div>
  );
}

// A failure of the store, shown where the user was typing so nothing typed is lost.
function FailureLine({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <div role="alert" className="note-failure">
      {text}
    </div>
  );
}

interface GridInputProps {
  label: string; // the accessible label
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  title?: string;
  required?: boolean;
}

// A page, line or time field of a notes grid row.
function GridInput({ label, onChange, ...rest }: GridInputProps) {
  return <input className="timestamp-input" aria-label={label} onChange={(e) => onChange(e.target.value)} {...rest} />;
}

interface NoteButtonProps {
  title: string;
  verb: string;
  note: Note;
  onClick: () => void;
  children: ReactNode;
}

// A card's button says which note it acts on: by the note's time and the start of its text, so
// that two notes at one time differ (the focus moves from a deleted note's button to the next's).
function NoteButton({ title, verb, note, onClick, children }: NoteButtonProps) {
  return (
    <button
      type="button"
      className="btn-icon"
      title={title}
      aria-label={`${verb} the note at ${note.formatted_time}: ${textStart(note.text)}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

// A page or line cell; a screen reader hears both from the card's `refWords` instead, and its
// value is drawn rather than written, as the card's text is read whole.
function NoteRef({ name, value }: { name: "Page" | "Line"; value: string }) {
  return (
    <div
      className={value === "" ? "note-ref empty drawn-text" : "note-ref drawn-text"}
      title={name}
      aria-hidden="true"
      data-text={value === "" ? "—" : value}
    />
  );
}

// A note's page and line as said ("Page 41, line 1", "No page, line 7"): the cells show bare
// numbers under column headings that are not read. One hidden text per card keeps long lists light.
function refWords(page: string, line: string): string {
  return `${page === "" ? "No page" : `Page ${page}`}, ${line === "" ? "no line" : `line ${line}`}`;
}

// The keys of the new-note form and of an edited row: Escape cancels, Ctrl+Enter (⌘+Enter) saves.
function noteKeys(cancel: () => void, save: () => void) {
  return (e: ReactKeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      cancel();
    } else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      save();
    }
  };
}

export const NotesPanel = memo(function NotesPanel({
  currentTrack,
  live,
  notes,
  isCapturingNote,
  formTrack,
  captureDisabled = false,
  onFormDraftChange,
  takeRestoredDraft,
  onEditDraftChange,
  restoredEdit,
  onStartCapturingNote,
  onCancelCapturingNote,
  onAddNote,
  onUpdateNote,
  onDeleteNote,
  onSeek,
  exportCommands,
}: NotesPanelProps) {
  const [formPage, setFormPage] = useState("");
  const [formLine, setFormLine] = useState("");
  const [formTime, setFormTime] = useState("00:00:00");
  const [formText, setFormText] = useState("");
  const [formError, setFormError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [editingId, setEditingId] = useState<string | null>(null);
  // The edited note as it was when the edit began, and its book.
  const [editOf, setEditOf] = useState<{ track: TrackInfo; note: Note } | null>(null);
  const [editPage, setEditPage] = useState("");
  const [editLine, setEditLine] = useState("");
  const [editTime, setEditTime] = useState("");
  const [editText, setEditText] = useState("");
  const [editError, setEditError] = useState<string | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const [exportState, setExportState] = useState<ExportState>(INITIAL_EXPORT_STATE);
  // What the polite status last said, and how often: the same words said again must change it.
  const [said, setSaid] = useState({ text: "", count: 0 });
  const say = (text: string) => setSaid((last) => ({ text, count: last.count + 1 }));

  const textRef = useRef<HTMLTextAreaElement>(null);
  const uid = useId();
  const addRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  // The control that takes the focus lost with a closed edit or a deleted note, once it is
  // drawn: undefined while it is not yet, null when there is none.
  const focusNext = useRef<(() => HTMLElement | null | undefined) | null>(null);
  const wasCapturing = useRef(isCapturingNote);
  // The book current and the position when the form opened, and the time text it opened with.
  const [openedFor, setOpenedFor] = useState<{ track: TrackInfo | null; time: number; timeText: string }>({
    track: null,
    time: 0,
    timeText: "00:00:00",
  });
  const currentTrackRef = useRef(currentTrack);
  currentTrackRef.current = currentTrack;
  const takeRestoredDraftRef = useRef(takeRestoredDraft);
  takeRestoredDraftRef.current = takeRestoredDraft;
  const addingRef = useRef(false);
  // The book a note saved from the form goes to, even when another book has been selected since.
  const formBook = formTrack === undefined ? openedFor.track : formTrack;
  const formBookNotCurrent = formBook !== null && formBook.file_path !== currentTrack?.file_path;

  // A form brought back as it was takes the focus as it is drawn, before a message opened with
  // it does, so that closing the message gives the focus back to the text.
  const restoredRef = useRef<CorrectionFields | null>(null);
  useLayoutEffect(() => {
    if (!isCapturingNote) {
      restoredRef.current = null;
      return;
    }
    restoredRef.current ??= takeRestoredDraftRef.current?.() ?? null;
    if (restoredRef.current) textRef.current?.focus();
  }, [isCapturingNote]);

  useEffect(() => {
    if (!isCapturingNote) return;
    const time = live.time;
    setOpenedFor({ track: currentTrackRef.current, time, timeText: formatTime(time) });
    const restored = restoredRef.current;
    setFormPage(restored?.page ?? "");
    setFormLine(restored?.line ?? "");
    setFormText(restored?.text ?? "");
    setFormError(null);
    setFormTime(restored?.time ?? formatTime(time));
    const timer = setTimeout(() => textRef.current?.focus(), FORM_FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [isCapturingNote, live]);

  // The form's fields leave the page with it: the focus they had goes to Add Correction, now or,
  // when a message opened with the close ("Correction saved"), once that closes.
  useEffect(() => {
    const closed = wasCapturing.current && !isCapturingNote;
    wasCapturing.current = isCapturingNote;
    if (!closed) return;
    returnFocus(addRef.current);
    standInForDialogOpener(addRef.current);
  }, [isCapturingNote]);

  useEffect(() => {
    const next = focusNext.current?.();
    if (next === undefined) return;
    focusNext.current = null;
    returnFocus(next);
  });

  // A card's button, by note id and title, as drawn now.
  const cardButton = (id: string, title: string): HTMLElement | null => {
    const cards = listRef.current?.querySelectorAll<HTMLElement>(".note-card") ?? [];
    const card = [...cards].find((c) => c.dataset.noteId === id);
    return card?.querySelector<HTMLElement>(`button[title="${title}"]`) ?? null;
  };

  const hasDraft =
    isCapturingNote &&
    (formPage.trim() !== "" || formLine.trim() !== "" || formText.trim() !== "" || formTime !== openedFor.timeText);
  useEffect(() => {
    onFormDraftChange?.(hasDraft, { page: formPage, line: formLine, time: formTime, text: formText });
  }, [hasDraft, formPage, formLine, formTime, formText, onFormDraftChange]);

  const saveNew = async () => {
    if (!formBook || formText.trim() === "" || addingRef.current) return;
    const trackPath = formBook.file_path;
    const note = buildNote({
      trackPath,
      page: formPage,
      line: formLine,
      time: formTime,
      text: formText,
      // An unreadable time is the book's position now; while another book is current, the last
      // one known for it, when the form opened.
      fallbackTime: formBookNotCurrent ? openedFor.time : live.time,
    });
    addingRef.current = true;
    try {
      await onAddNote(note);
    } catch (e) {
      // Kept open with everything typed, so nothing is lost.
      setFormError(`Couldn't save the correction: ${errorText(e)}`);
      return;
    } finally {
      addingRef.current = false;
    }
    setFormPage("");
    setFormLine("");
    setFormText("");
    setFormError(null);
    say("Correction saved");
    onCancelCapturingNote();
  };

  const onFormSubmit = (e: FormEvent) => {
    e.preventDefault();
    void saveNew();
  };

  const onFormKeyDown = noteKeys(onCancelCapturingNote, () => void saveNew());

  const openEdit = (track: TrackInfo, note: Note, fields: CorrectionFields) => {
    setEditingId(note.id);
    setEditOf({ track, note });
    setEditPage(fields.page);
    setEditLine(fields.line);
    setEditTime(fields.time);
    setEditText(fields.text);
    setEditError(null);
  };
  const startEdit = (note: Note) => {
    if (!currentTrack) return;
    openEdit(currentTrack, note, { page: note.page ?? "", line: note.line ?? "", time: note.formatted_time, text: note.text });
  };

  // An edit brought back opens under the message that says so: its text takes the focus when
  // that closes.
  const editTextRef = useRef<HTMLTextAreaElement>(null);
  const editRestored = useRef(false);
  useEffect(() => {
    if (!restoredEdit) return;
    editRestored.current = true;
    openEdit(restoredEdit.track, restoredEdit.note, restoredEdit.fields);
  }, [restoredEdit]);
  useEffect(() => {
    if (!editRestored.current || !editTextRef.current) return;
    editRestored.current = false;
    if (modalShown()) standInForDialogOpener(editTextRef.current);
    else editTextRef.current.focus();
  });

  // The edit leaves with its book when that book is closed; closing another keeps it.
  const lastTrack = useRef(currentTrack);
  useEffect(() => {
    const closed = lastTrack.current;
    lastTrack.current = currentTrack;
    if (currentTrack === null && closed !== null && editOf?.track.file_path === closed.file_path) setEditingId(null);
  }, [currentTrack]);

  // An edit that would change its note when saved is unsaved typing, as a new correction's text is.
  const editChanges =
    editingId !== null &&
    editOf !== null &&
    editOf.note.id === editingId &&
    !holdsUpdate(editOf.note, buildUpdate(editPage, editLine, editTime, editText));
  useEffect(() => {
    onEditDraftChange?.(
      editChanges && editOf
        ? { ...editOf, fields: { page: editPage, line: editLine, time: editTime, text: editText } }
        : null,
    );
  }, [editChanges, editOf, editPage, editLine, editTime, editText, onEditDraftChange]);

  const saveEdit = async () => {
    if (editingId === null || editText.trim() === "") return;
    const id = editingId;
    try {
      await onUpdateNote(id, buildUpdate(editPage, editLine, editTime, editText));
    } catch (e) {
      // The edited values stay in the row.
      setEditError(`Couldn't save the change: ${errorText(e)}`);
      return;
    }
    setEditingId((current) => (current === id ? null : current));
    setEditError(null);
    say("Correction changed");
    focusNext.current = () => cardButton(id, "Edit Note");
  };

  const cancelEdit = () => {
    const id = editingId;
    setEditingId(null);
    if (id !== null) focusNext.current = () => cardButton(id, "Edit Note");
  };

  const onEditKeyDown = noteKeys(cancelEdit, () => void saveEdit());

  const shown = visibleNotes(notes, search);
  const shownRef = useRef(shown);
  shownRef.current = shown;

  // Once the list read back lacks the note, the focus goes to the next note's Delete button (the
  // one before it after the last), else to Add Correction.
  const deleteNote = (id: string) => {
    const at = shown.findIndex((n) => n.id === id);
    const next = () => {
      const now = shownRef.current;
      if (now.some((n) => n.id === id)) return undefined;
      const neighbour = now[Math.min(at, now.length - 1)];
      return neighbour ? cardButton(neighbour.id, "Delete Note") : addRef.current;
    };
    focusNext.current = next;
    Promise.resolve(onDeleteNote(id)).then(
      () => say("Correction deleted"),
      (e: unknown) => {
        console.error("Delete note error:", e);
        if (focusNext.current === next) focusNext.current = null;
      },
    );
  };
  const blankText = formText.trim() === "";

  const renderCard = (note: Note) => {
    if (note.id === editingId) {
      return (
        <div key={note.id} className="note-card notes-grid" role="listitem">
          <GridInput label="Page number (optional)" placeholder="—" value={editPage} onChange={setEditPage} />
          <GridInput label="Line number (optional)" placeholder="—" value={editLine} onChange={setEditLine} />
          <GridInput label="Timestamp" value={editTime} onChange={setEditTime} />
          <textarea
            ref={editTextRef}
            className="note-text-input"
            aria-label="Correction"
            rows={3}
            autoFocus
            value={editText}
            onChange={(e) => setEditText(e.target.value)}
            onKeyDown={onEditKeyDown}
          />
          <div className="notes-grid-actions">
            <button type="button" className="btn-icon" title="Save" onClick={() => void saveEdit()}>
              <Check size={14} />
            </button>
            <button type="button" className="btn-icon" title="Cancel" onClick={cancelEdit}>
              <X size={14} />
            </button>
          </div>
          <FailureLine text={editError} />
        </div>
      );
    }
    return (
      <div key={note.id} className="note-card notes-grid" role="listitem" data-note-id={note.id}>
        <span className="visually-hidden">{refWords(note.page ?? "", note.line ?? "")}</span>
        <NoteRef name="Page" value={note.page ?? ""} />
        <NoteRef name="Line" value={note.line ?? ""} />
        <button
          type="button"
          className="note-timestamp-badge"
          title="Jump to timestamp"
          onClick={() => onSeek(note.timestamp)}
        >
          {note.formatted_time}
        </button>
        <div className="note-content">{note.text}</div>
        <div className="note-card-actions notes-grid-actions">
          <NoteButton title="Edit Note" verb="Edit" note={note} onClick={() => startEdit(note)}>
            <Pen size={13} />
          </NoteButton>
          <NoteButton title="Delete Note" verb="Delete" note={note} onClick={() => deleteNote(note.id)}>
            <Trash size={13} color="var(--ctp-red)" />
          </NoteButton>
        </div>
      </div>
    );
  };

  return (
    <div className="notes-container">
      <div className="visually-hidden" role="status">
        {said.text === "" ? "" : said.text + (said.count % 2 === 0 ? "\u00a0" : "")}
      </div>
      <div className="notes-header">
        <h2 className="notes-title" id={`${uid}-title`}>
          Corrections and Comments ({notes.length})
        </h2>
        <div className="notes-actions">
          {notes.length > 0 ? (
            <button
              type="button"
              className="btn-action"
              title="Export Corrections and Comments"
              onClick={() => setExportOpen(true)}
            >
              <Upload size={14} />
              Export
            </button>
          ) : null}
          <button
            type="button"
            ref={addRef}
            className="btn-action primary"
            title="Capture correction at current timestamp (Press /)"
            disabled={!currentTrack || captureDisabled}
            onClick={onStartCapturingNote}
          >
            <Plus size={14} />
            Add Correction (/)
          </button>
        </div>
      </div>

      {isCapturingNote ? (
        <form className="note-input-box" onSubmit={onFormSubmit} onKeyDown={onFormKeyDown}>
          <div className="note-form-heading">
            {formBookNotCurrent ? (
              <span className="note-form-book">
                New correction for <strong>{displayTitle(formBook)}</strong> — Page and Line can be left blank.
              </span>
            ) : (
              <span>New correction — Page and Line can be left blank.</span>
            )}
            <span>{(isMac ? "⌘ Return" : "Ctrl + Enter") + " to save · Esc to cancel"}</span>
          </div>
          <NotesGridHeader />
          <div className="notes-grid">
            <GridInput
              label="Page number (optional)"
              placeholder="—"
              title="Page # (optional)"
              value={formPage}
              onChange={setFormPage}
            />
            <GridInput
              label="Line number (optional)"
              placeholder="—"
              title="Line # (optional)"
              value={formLine}
              onChange={setFormLine}
            />
            <GridInput
              label="Timestamp"
              placeholder="hh:mm:ss"
              title="Time in the recording (hours:minutes:seconds)"
              required
              value={formTime}
              onChange={setFormTime}
            />
            <textarea
              ref={textRef}
              className="note-text-input"
              rows={3}
              placeholder="Type your correction here…"
              aria-label="Correction"
              required
              value={formText}
              onChange={(e) => setFormText(e.target.value)}
            />
            <div className="notes-grid-actions">
              <button
                type="submit"
                className="btn-action primary note-form-button"
                title="Save (Ctrl+Enter)"
                disabled={blankText}
              >
                <Check size={14} />
              </button>
              <button
                type="button"
                className="btn-action note-form-button"
                title="Cancel (Esc)"
                onClick={onCancelCapturingNote}
              >
                <X size={14} />
              </button>
            </div>
            <FailureLine text={formError} />
          </div>
        </form>
      ) : null}

      {notes.length > SEARCH_ROW_AFTER ? (
        <div className="notes-search">
          <Search size={14} color="var(--ctp-subtext0)" />
          <input
            className="note-text-input notes-search-input"
            placeholder="Search corrections, timestamps, page or line..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
      ) : null}

      {notes.length > 0 && !isCapturingNote ? <NotesGridHeader /> : null}

      <div
        className="notes-list"
        ref={listRef}
        role={notes.length > 0 ? "list" : undefined}
        aria-labelledby={notes.length > 0 ? `${uid}-title` : undefined}
      >
        {notes.length === 0 ? (
          <div className="notes-empty">
            No corrections captured yet. Press <strong>/</strong> or click
            &quot;Add Correction&quot; to bookmark timestamps.
          </div>
        ) : (
          shown.map(renderCard)
        )}
      </div>

      {exportOpen ? (
        <ExportDialog
          notes={notes}
          commands={exportCommands}
          currentTrack={currentTrack}
          state={exportState}
          onChange={(change) => setExportState((s) => ({ ...s, ...change }))}
          onClose={() => setExportOpen(false)}
        />
      ) : null}
    </div>
  );
});
