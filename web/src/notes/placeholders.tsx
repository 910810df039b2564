// Stand-in with the panel's props until the real notes panel replaces it.
import type { Note, NoteUpdate, TrackInfo } from "../lib/types";

export interface NotesPanelProps {
  currentTrack: TrackInfo | null;
  currentTime: number;
  notes: Note[];
  isCapturingNote: boolean;
  onStartCapturingNote: () => void;
  onCancelCapturingNote: () => void;
  // Each settles once the list has been read again; rejects with the command's error text.
  onAddNote: (note: Note) => Promise<void>;
  onUpdateNote: (noteId: string, update: NoteUpdate) => Promise<void>;
  onDeleteNote: (noteId: string) => Promise<void>;
  onSeek: (seconds: number) => void;
}

export function NotesPanel({ notes }: NotesPanelProps) {
  return (
    <section className="notes-panel">
      {notes.map((n) => (
        <div key={n.id} className="note-card">
          {n.text}
        </div>
      ))}
    </section>
  );
}
