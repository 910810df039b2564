// The current book's notes and the new-correction form: opening the form (which pauses a playing
// book first) and the changes, each followed by a fresh read of the list. The form belongs to
// the book it was opened for, and a note saved from it goes there, also once another book is
// current; the user is then told where it went.
import { useRef, useState } from "react";
import { saveDialog, writeTextFile } from "../bridge";
import { api } from "../lib/api";
import { displayTitle, fileNameOf } from "../lib/fileNames";
import type { MessageSpec, Note, NoteEdit, NoteUpdate, TrackInfo } from "../lib/types";
import type { ExportCommands } from "./ExportDialog";
import { savedToOtherBookMessage } from "./messages";
import { useLatestAction } from "../lib/useLatestAction";
import type { Player } from "../transport";

export interface NotesFlow {
  notes: Note[];
  setNotes: (notes: Note[]) => void;
  isCapturingNote: boolean;
  // The book the open form was opened for; null while the form is closed or had no book.
  formTrack: TrackInfo | null;
  startCapturingNote: () => void;
  cancelCapturingNote: () => void;
  // The panel says whether the open form holds anything the user typed.
  setFormHasDraft: (hasDraft: boolean) => void;
  // The panel tells the open edit of a saved note while it changes the note, else null.
  setEditDraft: (edit: NoteEdit | null) => void;
  // Whether something typed for this book is unsaved: in the form open for it, or in the edit
  // of one of its notes.
  hasDraftFor: (filePath: string) => boolean;
  // Something typed is unsaved, for any book (as of the latest render).
  hasDraft: boolean;
  // The book of the unsaved typing (the form's first), else null.
  draftTrack: () => TrackInfo | null;
  // Closes the form when it belongs to this book.
  closeFormOf: (filePath: string) => void;
  // Opens the form for this book, as it was when the page ended (it pauses nothing).
  openFormFor: (track: TrackInfo) => void;
  addNote: (note: Note) => Promise<void>;
  updateNote: (noteId: string, update: NoteUpdate) => Promise<void>;
  deleteNote: (noteId: string) => Promise<void>;
  // What the export dialog asks of the native side; one object for the page's life.
  exportCommands: ExportCommands;
}

const EXPORT_COMMANDS: ExportCommands = {
  exportNotes: (notes, trackTitle, format, includeHeaders) => api.exportTrackNotes(notes, trackTitle, format, includeHeaders),
  saveDialog,
  writeTextFile,
};

export function useNotes(player: Player, showMessage: (message: MessageSpec) => void): NotesFlow {
  const [notes, setNotes] = useState<Note[]>([]);
  // The open form and the book it was opened for; null while it is closed.
  const [form, setFormState] = useState<{ track: TrackInfo | null } | null>(null);
  // As of the latest change, for the flows that decide right after one.
  const formRef = useRef(form);
  const formBook = () => formRef.current?.track ?? null;
  const formHasDraft = useRef(false);
  const editDraft = useRef<NoteEdit | null>(null);
  // The refs answer at once; the state re-renders what depends on a draft (the quit question's listener).
  const [hasDraft, setHasDraft] = useState(false);
  const showDraft = () => setHasDraft(formHasDraft.current || editDraft.current !== null);
  const draftTrack = () => (formHasDraft.current ? formBook() : null) ?? editDraft.current?.track ?? null;
  const hasDraftFor = (filePath: string) =>
    (formHasDraft.current && formBook()?.file_path === filePath) || editDraft.current?.track.file_path === filePath;
  const { currentTrack, currentTrackRef, isPlaying, setIsPlaying, loadFailed } = player;

  const setForm = (next: { track: TrackInfo | null } | null) => {
    formRef.current = next;
    if (next === null) {
      formHasDraft.current = false;
      showDraft();
    }
    setFormState(next);
  };

  const startCapturingNote = async () => {
    // No correction for a book that could not be opened: it has no position to take.
    if (loadFailed) return;
    if (isPlaying) {
      try {
        await api.pauseAudio();
        setIsPlaying(false);
      } catch (e) {
        console.error("Pause on note capture error:", e);
      }
    }
    // A form already open stays with its book and what is typed in it.
    if (formRef.current === null) setForm({ track: currentTrack });
  };

  const cancelCapturingNote = useLatestAction(() => setForm(null));

  const closeFormOf = useLatestAction((filePath: string) => {
    if (formBook()?.file_path === filePath) setForm(null);
  });

  // Reads the current book's list again; an answer for a book no longer current is dropped.
  const reloadNotes = async (track: TrackInfo) => {
    const answer = await api.getTrackNotes(track.file_path);
    if (currentTrackRef.current?.file_path === track.file_path) setNotes(answer);
  };

  const addNote = useLatestAction(async (note: Note) => {
    await api.addTrackNote(note);
    const current = currentTrackRef.current;
    if (current) await reloadNotes(current);
    if (note.track_path !== current?.file_path) {
      const book = formBook();
      const name = book?.file_path === note.track_path ? displayTitle(book) : fileNameOf(note.track_path);
      showMessage(savedToOtherBookMessage(name));
    }
  });

  // Runs a change of the current book's notes, then reads the list back.
  const changeNotes = async (change: (track: TrackInfo) => Promise<unknown>) => {
    const track = currentTrack;
    if (!track) return;
    await change(track);
    await reloadNotes(track);
  };

  const updateNote = useLatestAction((noteId: string, update: NoteUpdate) =>
    changeNotes((track) => api.updateTrackNote(track.file_path, noteId, update)),
  );
  const deleteNote = useLatestAction((noteId: string) =>
    changeNotes((track) => api.deleteTrackNote(track.file_path, noteId)),
  );

  return {
    notes,
    setNotes,
    isCapturingNote: form !== null,
    formTrack: form?.track ?? null,
    startCapturingNote: useLatestAction(() => void startCapturingNote()),
    cancelCapturingNote,
    setFormHasDraft: useLatestAction((typed: boolean) => {
      formHasDraft.current = typed && formRef.current !== null;
      showDraft();
    }),
    setEditDraft: useLatestAction((edit: NoteEdit | null) => {
      editDraft.current = edit;
      showDraft();
    }),
    hasDraft,
    draftTrack: useLatestAction(draftTrack),
    hasDraftFor: useLatestAction(hasDraftFor),
    closeFormOf,
    openFormFor: useLatestAction((track: TrackInfo) => setForm({ track })),
    addNote,
    updateNote,
    deleteNote,
    exportCommands: EXPORT_COMMANDS,
  };
}
