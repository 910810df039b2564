// The page coming back whole after its process ended: the books open then, the current one
// paused at the place the native side recorded as the page ended, the correction being typed
// and the open edit of a saved note (where the session storage kept them), and a message saying
// what happened. Until the earlier record has been acted on, nothing is written over it.
import { useEffect, useRef, useState } from "react";
import { api } from "../lib/api";
import { fileNameOf } from "../lib/fileNames";
import type { CorrectionFields, Note, NoteEdit, TrackInfo } from "../lib/types";
import { useLatestAction } from "../lib/useLatestAction";
import type { Messages } from "../lib/useMessages";
import type { NotesFlow } from "../notes";
import type { Player } from "../transport";
import { readSelection, scanBooks } from "./bookReads";
import { pageStartedAgainMessage, type PageCameBack, type StrayText } from "./messages";
import {
  editSaved,
  readPageSession,
  typedSaved,
  writePageSession,
  type TypedCorrection,
  type TypedEdit,
} from "./pageSession";
import type { BooksFlow } from "./useBooks";

export interface PageSessionFlow {
  // The form tells what is typed in it (nothing when it holds no draft).
  noteTyped: (hasDraft: boolean, typed: CorrectionFields) => void;
  // The form's note is being saved with this id.
  noteSaving: (noteId: string) => void;
  // The panel tells the open edit of a saved note: null while none is open or nothing changed.
  editTyped: (edit: NoteEdit | null) => void;
  // The fields a form opened by the restore starts with, handed out once.
  takeRestoredDraft: () => CorrectionFields | null;
  // The edit the restore brought back (the note as stored now), for the notes panel to reopen.
  restoredEdit: NoteEdit | null;
}

export function usePageSession(
  books: Pick<BooksFlow, "tracks" | "restoreTracks">,
  player: Pick<Player, "currentTrack" | "load">,
  notes: Pick<NotesFlow, "setNotes" | "openFormFor" | "formTrack">,
  messages: Pick<Messages, "showAfterCurrent">,
): PageSessionFlow {
  const [ready, setReady] = useState(false);
  const [restoredEdit, setRestoredEdit] = useState<NoteEdit | null>(null);
  const started = useRef(false);
  const restoredDraft = useRef<CorrectionFields | null>(null);
  const typed = useRef<TypedCorrection | null>(null);
  const edit = useRef<TypedEdit | null>(null);
  const latest = useRef({ tracks: books.tracks, current: player.currentTrack });
  latest.current = { tracks: books.tracks, current: player.currentTrack };

  const write = () => {
    if (!ready) return;
    writePageSession({
      books: latest.current.tracks.map((t) => t.file_path),
      current: latest.current.current?.file_path ?? null,
      typed: typed.current,
      edit: edit.current,
      typedLost: false,
    });
  };

  const restore = useLatestAction(async () => {
    const earlier = readPageSession();
    if (earlier === null) return setReady(true);
    const { scanned: listed, leftOut } = await scanBooks(earlier.books);
    const notOpened = leftOut.map((f) => f.path);
    books.restoreTracks(listed);
    const bookAt = (path: string) => listed.find((t) => t.file_path === path);
    const current = earlier.current === null ? undefined : bookAt(earlier.current);
    let currentNotes: Note[] | null = null;
    const selection = current ? await readSelection(current) : null;
    if (current && selection) {
      currentNotes = selection.notes;
      notes.setNotes(currentNotes);
      await player.load(current, selection.saved ?? 0);
    }
    // A book's notes as stored now; none when they cannot be read.
    const notesOf = async (track: TrackInfo): Promise<Note[]> => {
      if (track === current && currentNotes) return currentNotes;
      try {
        return await api.getTrackNotes(track.file_path);
      } catch (e) {
        console.error("Select track error:", e);
        return [];
      }
    };

    const back: PageCameBack = {
      currentNotOpened: earlier.current !== null && !current ? fileNameOf(earlier.current) : null,
      notOpened: notOpened.filter((p) => p !== earlier.current).map(fileNameOf),
      typed: earlier.typedLost ? "lost" : "none",
      edit: "none",
      strays: [],
    };
    const stray = (what: StrayText["what"], kept: TypedCorrection | TypedEdit, why: StrayText["why"]) =>
      back.strays.push({ what, bookName: fileNameOf(kept.bookPath), why, text: kept.text });

    if (earlier.typed) {
      const formBook = bookAt(earlier.typed.bookPath);
      if (!formBook) stray("typed", earlier.typed, "book");
      else if (typedSaved(earlier.typed, await notesOf(formBook))) back.typed = "saved";
      else {
        const { page, line, time, text } = earlier.typed;
        restoredDraft.current = { page, line, time, text };
        typed.current = earlier.typed;
        notes.openFormFor(formBook);
        back.typed = "kept";
      }
    }
    if (earlier.edit) {
      const { bookPath, noteId, page, line, time, text } = earlier.edit;
      const editBook = bookAt(bookPath);
      const note = editBook ? (await notesOf(editBook)).find((n) => n.id === noteId) : undefined;
      if (!editBook || !note) stray("edit", earlier.edit, editBook ? "note" : "book");
      else if (editSaved(earlier.edit, note)) back.edit = "saved";
      else {
        edit.current = earlier.edit;
        setRestoredEdit({ track: editBook, note, fields: { page, line, time, text } });
        back.edit = "kept";
      }
    }
    setReady(true);
    // After any message already up (the current book's failed load): it is not hidden.
    messages.showAfterCurrent(pageStartedAgainMessage(back));
  });

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void restore();
  }, [restore]);

  useEffect(write, [ready, books.tracks, player.currentTrack]);

  return {
    noteTyped: useLatestAction((hasDraft: boolean, fields: CorrectionFields) => {
      const book = notes.formTrack;
      typed.current = hasDraft && book ? { bookPath: book.file_path, ...fields } : null;
      write();
    }),
    noteSaving: useLatestAction((noteId: string) => {
      if (typed.current === null) return;
      typed.current = { ...typed.current, savingId: noteId };
      write();
    }),
    editTyped: useLatestAction((draft: NoteEdit | null) => {
      edit.current = draft && { bookPath: draft.track.file_path, noteId: draft.note.id, ...draft.fields };
      write();
    }),
    takeRestoredDraft: useLatestAction(() => {
      const fields = restoredDraft.current;
      restoredDraft.current = null;
      return fields;
    }),
    restoredEdit,
  };
}
