// Sharing the current book's corrections file and importing one into it, each ending in a message.
import { openDialog, saveDialog } from "../bridge";
import { api } from "../lib/api";
import { errorMessage } from "../lib/errorText";
import type { MessageSpec, TrackInfo } from "../lib/types";
import { useLatestAction } from "../lib/useLatestAction";
import type { Player } from "../transport";
import { CORRECTIONS_FILE_FILTER, shareFileName } from "./correctionsRules";
import { importQuestionMessage, importedMessage, nothingToImportMessage, sharedMessage } from "./messages";
import type { NotesFlow } from "./useNotes";

export interface CorrectionsFlow {
  shareCorrections: () => void;
  importCorrections: () => void;
}

export function useCorrections(
  player: Player,
  setNotes: NotesFlow["setNotes"],
  showMessage: (message: MessageSpec | null) => void,
): CorrectionsFlow {
  const { currentTrack, currentTrackRef } = player;

  const shareCorrections = async () => {
    const track = currentTrack;
    if (!track) return;
    try {
      const dest = await saveDialog({
        title: "Share Corrections File",
        defaultPath: shareFileName(track),
        filters: CORRECTIONS_FILE_FILTER,
      });
      if (dest === null || dest === undefined) return;
      const count = await api.shareCorrectionsFile(track.file_path, dest);
      showMessage(sharedMessage(count, dest));
    } catch (e) {
      showMessage(errorMessage("Couldn't save corrections file", e));
    }
  };

  const runImport = async (book: TrackInfo, srcPath: string) => {
    showMessage(null);
    try {
      const result = await api.importCorrectionsFile(book.file_path, srcPath);
      const bookNotes = await api.getTrackNotes(book.file_path);
      // Another book may have become current meanwhile; its notes panel keeps its own list.
      if (currentTrackRef.current?.file_path === book.file_path) setNotes(bookNotes);
      showMessage(importedMessage(result));
    } catch (e) {
      showMessage(errorMessage("Import failed", e));
    }
  };

  const importCorrections = async () => {
    // The book current when the import began receives it, whatever is current when confirmed.
    const book = currentTrack;
    if (!book) return;
    let srcPath: string;
    try {
      const picked = await openDialog({
        title: "Import Corrections File",
        multiple: false,
        filters: CORRECTIONS_FILE_FILTER,
      });
      const first = Array.isArray(picked) ? picked[0] : picked;
      if (first === null || first === undefined) return;
      srcPath = first;
      const preview = await api.previewCorrectionsImport(book.file_path, srcPath);
      if (preview.new_count === 0) {
        showMessage(nothingToImportMessage(preview.total));
        return;
      }
      showMessage(importQuestionMessage(preview, srcPath, () => void runImport(book, srcPath)));
    } catch (e) {
      showMessage(errorMessage("Couldn't import corrections file", e));
    }
  };

  return {
    shareCorrections: useLatestAction(() => void shareCorrections()),
    importCorrections: useLatestAction(() => void importCorrections()),
  };
}
