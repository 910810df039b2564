// The flows that bring books into the player and take them out: the books opened in this run,
// selecting one with the offer to resume, closing, the recent files, and quitting.
import { useEffect, useState } from "react";
import { openDialog } from "../bridge";
import { api } from "../lib/api";
import { withSmallCover } from "../lib/coverThumbnail";
import { listenUntilStopped } from "../lib/events";
import { displayTitle } from "../lib/fileNames";
import { isMac } from "../lib/platform";
import type { TrackInfo } from "../lib/types";
import type { Messages } from "../lib/useMessages";
import { useLatestAction } from "../lib/useLatestAction";
import type { NotesFlow } from "../notes";
import type { Player } from "../transport";
import { AUDIO_FILES_FILTER, appendNewTracks, shouldOfferResume } from "./bookRules";
import { readSelection, scanBooks } from "./bookReads";
import { bookNotFoundMessage, discardDraftMessage, leftOutMessage } from "./messages";

export interface ResumeQuestion {
  track: TrackInfo;
  savedPosition: number;
}

export interface BooksFlow {
  tracks: TrackInfo[];
  // Books being read before they are listed, by path, in the order they were asked for.
  reading: string[];
  resumePrompt: ResumeQuestion | null;
  recentFiles: string[];
  startTrack: (track: TrackInfo, start: number) => void;
  selectTrack: (track: TrackInfo) => void;
  openFiles: () => void;
  closeTrack: () => void;
  refreshRecentFiles: () => void;
  openRecentFile: (path: string) => void;
  clearRecentList: () => void;
  quitProgram: () => void;
  // Lists books again as they were listed when the page ended.
  restoreTracks: (tracks: TrackInfo[]) => void;
}

export function useBooks(
  player: Player,
  notes: Pick<NotesFlow, "setNotes" | "hasDraftFor" | "closeFormOf" | "hasDraft" | "draftTrack">,
  messages: Pick<Messages, "show" | "showAfterCurrent">,
): BooksFlow {
  const { setNotes } = notes;
  const showMessage = messages.show;
  const [tracks, setTracks] = useState<TrackInfo[]>([]);
  const [reading, setReading] = useState<string[]>([]);
  const [recentFiles, setRecentFiles] = useState<string[]>([]);
  const [resumePrompt, setResumePrompt] = useState<ResumeQuestion | null>(null);
  const { currentTrack, currentTrackRef } = player;

  // A failed load leaves the resume question open, so either answer tries again.
  const startTrack = async (track: TrackInfo, start: number) => {
    if (await player.load(track, start)) setResumePrompt(null);
  };

  const selectTrack = async (track: TrackInfo) => {
    // The book left behind (or this one, selected again) keeps the place it was left at.
    await player.recordPlace();
    const selection = await readSelection(track);
    if (selection === null) return;
    const { saved } = selection;
    setNotes(selection.notes);
    if (saved !== null && shouldOfferResume(saved, track.duration)) {
      setResumePrompt({ track, savedPosition: saved });
      return;
    }
    await startTrack(track, 0);
  };

  // A book's scan, its row shown as being read until the answer comes.
  const scanBook = async (path: string): Promise<TrackInfo> => {
    setReading((prev) => (prev.includes(path) ? prev : [...prev, path]));
    try {
      return await api.scanTrackMetadata(path);
    } finally {
      setReading((prev) => {
        const at = prev.indexOf(path);
        return at < 0 ? prev : [...prev.slice(0, at), ...prev.slice(at + 1)];
      });
    }
  };

  const refreshRecentFiles = async () => {
    try {
      const paths = await api.getRecentFiles();
      setRecentFiles(paths);
      if (isMac) await api.rebuildRecentMenu(paths);
    } catch (e) {
      console.error("Failed to refresh recent menu:", e);
    }
  };

  const openFiles = async () => {
    try {
      const picked = await openDialog({ multiple: true, filters: AUDIO_FILES_FILTER });
      if (picked === null || picked === undefined) return;
      const paths = Array.isArray(picked) ? picked : [picked];
      // Each cover is made small while the next book is scanned; the current book plays on.
      setReading((prev) => [...prev, ...paths]);
      const { scanned: kept, leftOut } = await scanBooks(paths, scanBook);
      setTracks((prev) => appendNewTracks(prev, kept));
      const selecting = !currentTrackRef.current && kept.length > 0 ? selectTrack(kept[0]) : null;
      void refreshRecentFiles();
      if (leftOut.length > 0) {
        // After the selection, so that a failed load of the first book says so too.
        await selecting;
        messages.showAfterCurrent(leftOutMessage(leftOut));
      }
    } catch (e) {
      console.error("Open files error:", e);
    }
  };

  // Closes the book it is given, whichever is current once the pause has answered.
  const closeBook = async (track: TrackInfo) => {
    await api.pauseAudio().catch(() => {});
    setTracks((prev) => prev.filter((t) => t.file_path !== track.file_path));
    notes.closeFormOf(track.file_path);
    player.forgetFailure(track.file_path);
    if (currentTrackRef.current?.file_path !== track.file_path) return;
    player.eject();
    setNotes([]);
  };

  // A correction being typed for the book is not dropped without asking.
  const closeTrack = async () => {
    const track = currentTrack;
    if (!track) return;
    if (!notes.hasDraftFor(track.file_path)) return closeBook(track);
    showMessage(
      discardDraftMessage(displayTitle(track), "close", () => {
        showMessage(null);
        void closeBook(track);
      }),
    );
  };

  const openRecentFile = async (path: string) => {
    let track: TrackInfo;
    try {
      track = await withSmallCover(await scanBook(path));
    } catch (e) {
      console.error("Open recent file error:", e);
      showMessage(bookNotFoundMessage(path));
      return;
    }
    setTracks((prev) => appendNewTracks(prev, [track]));
    await selectTrack(track);
  };

  const clearRecentList = async () => {
    try {
      await api.clearRecentFiles();
    } catch (e) {
      console.error("Clear recent error:", e);
      return;
    }
    await refreshRecentFiles();
  };

  // The pause goes first, but the quit does not wait for it: behind a load or seek of a book on a
  // slow folder it would wait as long. Ending, the program records the place anyway.
  const quitNow = () => {
    if (currentTrack) void api.pauseAudio().catch(() => {});
    void api.quitApp();
  };

  // A correction being typed is not dropped without asking, however the quit was asked for.
  const quitProgram = async () => {
    const draftTrack = notes.draftTrack();
    if (draftTrack === null) return quitNow();
    showMessage(
      discardDraftMessage(displayTitle(draftTrack), "quit", () => {
        showMessage(null);
        void quitNow();
      }),
    );
  };
  const quitAction = useLatestAction(() => void quitProgram());

  // While something is typed, the window's close button asks the page instead of closing.
  useEffect(() => {
    if (!notes.hasDraft) return;
    return listenUntilStopped("close_requested", quitAction, "Failed to listen to close_requested:");
  }, [notes.hasDraft, quitAction]);

  return {
    tracks,
    reading,
    resumePrompt,
    recentFiles,
    startTrack: useLatestAction((track: TrackInfo, start: number) => void startTrack(track, start)),
    selectTrack: useLatestAction((track: TrackInfo) => void selectTrack(track)),
    openFiles: useLatestAction(() => void openFiles()),
    closeTrack: useLatestAction(() => void closeTrack()),
    refreshRecentFiles: useLatestAction(() => void refreshRecentFiles()),
    openRecentFile: useLatestAction((path: string) => void openRecentFile(path)),
    clearRecentList: useLatestAction(() => void clearRecentList()),
    quitProgram: quitAction,
    restoreTracks: useLatestAction((kept: TrackInfo[]) => setTracks((prev) => appendNewTracks(prev, kept))),
  };
}
