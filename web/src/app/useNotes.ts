// The current book's notes and the new-correction form: opening the form (which pauses a playing
// book first) and the changes, each followed by a fresh read of the list.
import { useState } from "react";
import { api } from "../lib/api";
import type { Note, NoteUpdate, TrackInfo } from "../lib/types";
import type { Player } from "./usePlayer";
import { useLatestAction } from "./useLatestAction";

export interface NotesFlow {
  notes: Note[];
  setNotes: (notes: Note[]) => void;
  isCapturingNote: boolean;
  startCapturingNote: () => void;
  cancelCapturingNote: () => void;
  addNote: (note: Note) => Promise<void>;
  updateNote: (noteId: string, update: NoteUpdate) => Promise<void>;
  deleteNote: (noteId: string) => Promise<void>;
}

export function useNotes(player: Player): NotesFlow {
  const [notes, setNotes] = useState<Note[]>([]);
  const [isCapturingNote, setIsCapturingNote] = useState(false);
  const { currentTrack, isPlaying, setIsPlaying } = player;

  const startCapturingNote = async () => {
    if (isPlaying) {
      try {
        await api.pauseAudio();
        setIsPlaying(false);
      } catch (e) {
        console.error("Pause on note capture error:", e);
      }
    }
    setIsCapturingNote(true);
  };

  const cancelCapturingNote = useLatestAction(() => setIsCapturingNote(false));

  // Runs a change of the current book's notes, then reads the list back.
  const changeNotes = async (change: (track: TrackInfo) => Promise<unknown>) => {
    const track = currentTrack;
    if (!track) return;
    await change(track);
    setNotes(await api.getTrackNotes(track.file_path));
  };

  const addNote = useLatestAction((note: Note) => changeNotes(() => api.addTrackNote(note)));
  const updateNote = useLatestAction((noteId: string, update: NoteUpdate) =>
    changeNotes((track) => api.updateTrackNote(track.file_path, noteId, update)),
  );
  const deleteNote = useLatestAction((noteId: string) =>
    changeNotes((track) => api.deleteTrackNote(track.file_path, noteId)),
  );

  return {
    notes,
    setNotes,
    isCapturingNote,
    startCapturingNote: useLatestAction(() => void startCapturingNote()),
    cancelCapturingNote,
    addNote,
    updateNote,
    deleteNote,
  };
}
