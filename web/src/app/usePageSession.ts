// The page coming back whole after its process ended: the books open then, the current one
// paused at the place the native side recorded as the page ended, the correction being typed
// (where the session storage kept it), and a message saying what happened. Until the earlier
// record has been acted on, nothing is written over it.
import { useEffect, useRef, useState } from "react";
import { api } from "../lib/api";
import { withSmallCover } from "../lib/coverThumbnail";
import type { CorrectionFields, TrackInfo } from "../lib/types";
import { pageStartedAgainMessage } from "./messages";
import { readPageSession, writePageSession, type TypedCorrection } from "./pageSession";
import type { BooksFlow } from "./useBooks";
import { useLatestAction } from "./useLatestAction";
import type { Messages } from "./useMessages";
import type { NotesFlow } from "./useNotes";
import type { Player } from "./usePlayer";

export interface PageSessionFlow {
  // The form tells what is typed in it (nothing when it holds no draft).
  noteTyped: (hasDraft: boolean, typed: CorrectionFields) => void;
  // The fields a form opened by the restore starts with, handed out once.
  takeRestoredDraft: () => CorrectionFields | null;
}

export function usePageSession(
  books: Pick<BooksFlow, "tracks" | "restoreTracks">,
  player: Pick<Player, "currentTrack" | "load">,
  notes: Pick<NotesFlow, "setNotes" | "openFormFor" | "formTrack">,
  messages: Pick<Messages, "show">,
): PageSessionFlow {
  const [ready, setReady] = useState(false);
  const started = useRef(false);
  const restoredDraft = useRef<CorrectionFields | null>(null);
  const typed = useRef<TypedCorrection | null>(null);
  const latest = useRef({ tracks: books.tracks, current: player.currentTrack });
  latest.current = { tracks: books.tracks, current: player.currentTrack };

  const write = () => {
    if (!ready) return;
    writePageSession({
      books: latest.current.tracks.map((t) => t.file_path),
      current: latest.current.current?.file_path ?? null,
      typed: typed.current,
      typedLost: false,
    });
  };

  const restore = useLatestAction(async () => {
    const earlier = readPageSession();
    if (earlier === null) return setReady(true);
    const listed: TrackInfo[] = [];
    for (const path of earlier.books) {
      try {
        listed.push(await withSmallCover(await api.scanTrackMetadata(path)));
      } catch (e) {
        console.error(`Failed to scan metadata for ${path}:`, e);
      }
    }
    books.restoreTracks(listed);
    const current = listed.find((t) => t.file_path === earlier.current);
    if (current) {
      try {
        const saved = await api.getSavedPosition(current.file_path);
        notes.setNotes(await api.getTrackNotes(current.file_path));
        await player.load(current, saved ?? 0);
      } catch (e) {
        console.error("Select track error:", e);
      }
    }
    const formBook = earlier.typed ? listed.find((t) => t.file_path === earlier.typed?.bookPath) : undefined;
    if (earlier.typed && formBook) {
      const { page, line, time, text } = earlier.typed;
      restoredDraft.current = { page, line, time, text };
      typed.current = earlier.typed;
      notes.openFormFor(formBook);
    }
    setReady(true);
    const lost = earlier.typedLost || (earlier.typed !== null && !formBook);
    messages.show(pageStartedAgainMessage(formBook ? "kept" : lost ? "lost" : "none"));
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
    takeRestoredDraft: useLatestAction(() => {
      const fields = restoredDraft.current;
      restoredDraft.current = null;
      return fields;
    }),
  };
}
