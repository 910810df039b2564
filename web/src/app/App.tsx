// The main page's root: it composes the flows (each its own hook) and lays out the panels.
import { useCallback, useRef, useState } from "react";
import { useNarrowerThan } from "../lib/useElementWidth";
import { isMac } from "../lib/platform";
import type { CorrectionFields, Note, NoteEdit } from "../lib/types";
import { useLatestAction } from "../lib/useLatestAction";
import { useMessages } from "../lib/useMessages";
import { PlayerControls, Sidebar, VuMeter, usePlayer } from "../transport";
import { NotesPanel, useCorrections, useNotes } from "../notes";
import { Menubar, buildMenuModel, openUsersGuide, useGlobalKeys, useMenuEvents, useTrackMenu } from "../menus";
import { AboutDialog, PreferencesDialog, ShortcutsDialog, useAppVersion, usePreferences } from "../dialogs";
import { UpdateBanner, UpdateProgressDialog, useUpdateFlow } from "../updates";
import { ResumePrompt, useBooks, usePageSession } from "../books";
import { MainHeader } from "./MainHeader";
import { MessageModal } from "./MessageModal";
import { useNoContextMenu } from "./useNoContextMenu";

// Below this width of the main column its panels stack: the header's title takes a row of its
// own, and a note's text goes under its page, line and time, so that it keeps a readable column.
export const NARROW_MAIN_WIDTH = 640;

export function App() {
  const [showPreferences, setShowPreferences] = useState(false);
  const [showAbout, setShowAbout] = useState(false);
  const [showShortcuts, setShowShortcuts] = useState(false);
  const [findOpen, setFindOpen] = useState(false);
  const messages = useMessages();
  const setMessageModal = messages.show;
  const messageModal = messages.message;

  // The hooks run their start-up effects in the order they are called here. Flows named before
  // their hook is called are reached only from effects and timers, after the first render.
  const prefs = usePreferences(
    {
      quietUpdateCheck: () => updates.checkForUpdates(false),
      refreshRecentFiles: () => books.refreshRecentFiles(),
    },
    setMessageModal,
  );
  const { preferences } = prefs;
  const player = usePlayer(preferences.auto_save_interval_sec, setMessageModal);
  const { currentTrack, loadFailed } = player;
  const notes = useNotes(player, setMessageModal);
  const books = useBooks(player, notes, messages);
  const corrections = useCorrections(player, notes.setNotes, setMessageModal);
  const session = usePageSession(books, player, notes, messages);
  const onFormDraftChange = useLatestAction((hasDraft: boolean, typed: CorrectionFields) => {
    notes.setFormHasDraft(hasDraft);
    session.noteTyped(hasDraft, typed);
  });
  const onEditDraftChange = useLatestAction((edit: NoteEdit | null) => {
    notes.setEditDraft(edit);
    session.editTyped(edit);
  });
  // The save's id is kept with the typed text first: the page may end before the save answers.
  const addNote = useLatestAction((note: Note) => {
    session.noteSaving(note.id);
    return notes.addNote(note);
  });

  const openFind = useLatestAction(() => {
    if (currentTrack && !loadFailed) setFindOpen(true);
  });
  const closeFind = useCallback(() => setFindOpen(false), []);
  const openPreferences = useCallback(() => setShowPreferences(true), []);

  useTrackMenu(currentTrack, closeFind);
  const appVersion = useAppVersion();
  useMenuEvents(
    {
      openFiles: books.openFiles,
      closeTrack: books.closeTrack,
      openRecentFile: books.openRecentFile,
      clearRecentList: books.clearRecentList,
      openFind,
      showShortcuts: () => setShowShortcuts(true),
      checkForUpdates: () => updates.checkForUpdates(true),
      shareCorrections: corrections.shareCorrections,
      importCorrections: corrections.importCorrections,
    },
    showPreferences,
  );
  useNoContextMenu();
  const updates = useUpdateFlow(notes.isCapturingNote, setMessageModal);
  const { updater } = updates;

  useGlobalKeys({
    isModalOpen:
      showPreferences ||
      showAbout ||
      showShortcuts ||
      messageModal !== null ||
      books.resumePrompt !== null ||
      updater.phase.kind !== "idle",
    hasTrack: currentTrack !== null,
    seekBackwardSec: preferences.seek_backward_sec,
    seekForwardSec: preferences.seek_forward_sec,
    quitProgram: books.quitProgram,
    openFiles: books.openFiles,
    closeTrack: books.closeTrack,
    openFind,
    openPreferences,
    togglePlay: player.togglePlay,
    seekRelative: player.seekRelative,
    startCapturingNote: notes.startCapturingNote,
  });

  const menus = isMac
    ? []
    : buildMenuModel({
        hasTrack: currentTrack !== null,
        recentFiles: books.recentFiles,
        updatesConfigured: updater.configured,
        openFiles: books.openFiles,
        openRecentFile: books.openRecentFile,
        clearRecentList: books.clearRecentList,
        closeTrack: books.closeTrack,
        shareCorrections: corrections.shareCorrections,
        importCorrections: corrections.importCorrections,
        quitProgram: books.quitProgram,
        openFind,
        openPreferences,
        openUsersGuide,
        openShortcuts: () => setShowShortcuts(true),
        checkForUpdates: () => updates.checkForUpdates(true),
        openAbout: () => setShowAbout(true),
      });

  const mainRef = useRef<HTMLElement>(null);
  const narrow = useNarrowerThan(mainRef, NARROW_MAIN_WIDTH);
  const available = updater.available;
  const resumePrompt = books.resumePrompt;

  return (
    <div className="app-container">
      {!isMac && (
        <Menubar
          menus={menus}
          onMenuOpen={(label) => {
            if (label === "File") books.refreshRecentFiles();
          }}
        />
      )}
      <div className="app-body">
        <Sidebar
          tracks={books.tracks}
          currentTrack={currentTrack}
          failedPaths={player.failedPaths}
          readingPaths={books.reading}
          live={player.live}
          onSelectTrack={books.selectTrack}
          onAddFiles={books.openFiles}
          onSeekChapter={player.seekToChapter}
        />
        <main className={narrow ? "main-content narrow" : "main-content"} ref={mainRef}>
          {/* The meter stays outside the part that scrolls: drawn on every frame, it is cheaper
              to paint where nothing scrolls. */}
          <div className="main-scroll">
            <MainHeader
              currentTrack={currentTrack}
              loadFailed={loadFailed}
              theme={preferences.theme}
              findOpen={findOpen}
              live={player.live}
              duration={player.duration}
              onOpenFind={openFind}
              onCloseFind={closeFind}
              onGo={player.seekTo}
              onToggleTheme={prefs.toggleTheme}
              onOpenPreferences={openPreferences}
            />
            {available && !updater.dismissed && updater.phase.kind === "idle" && (
              <UpdateBanner
                update={available}
                onUpdateNow={updates.updateNow}
                onShowDetails={updates.showUpdateDetails}
                onLater={updater.dismiss}
              />
            )}
            <PlayerControls
              isPlaying={player.isPlaying}
              live={player.live}
              duration={player.duration}
              volume={player.volume}
              speed={player.speed}
              seekBackwardSec={preferences.seek_backward_sec}
              seekForwardSec={preferences.seek_forward_sec}
              disabled={currentTrack === null || loadFailed}
              onTogglePlay={player.togglePlay}
              onSeek={player.seekTo}
              onSeekRelative={player.seekRelative}
              onPrevChapter={player.previousChapter}
              onNextChapter={player.nextChapter}
              onVolumeChange={player.changeVolume}
              onSpeedChange={player.changeSpeed}
            />
            <NotesPanel
              currentTrack={currentTrack}
              live={player.live}
              notes={notes.notes}
              isCapturingNote={notes.isCapturingNote}
              formTrack={notes.formTrack}
              captureDisabled={loadFailed}
              onFormDraftChange={onFormDraftChange}
              takeRestoredDraft={session.takeRestoredDraft}
              onEditDraftChange={onEditDraftChange}
              restoredEdit={session.restoredEdit}
              onStartCapturingNote={notes.startCapturingNote}
              onCancelCapturingNote={notes.cancelCapturingNote}
              onAddNote={addNote}
              onUpdateNote={notes.updateNote}
              onDeleteNote={notes.deleteNote}
              onSeek={player.seekTo}
              exportCommands={notes.exportCommands}
            />
          </div>
          <VuMeter
            live={player.live}
            isPlaying={player.isPlaying}
            rangeDb={preferences.vu_meter_range_db || 120}
            peakMode={preferences.vu_meter_peak_mode || "both"}
            yellowCrossoverDb={preferences.vu_yellow_crossover_db ?? -12}
            redCrossoverDb={preferences.vu_red_crossover_db ?? -3}
            trackId={currentTrack?.file_path}
            trackChannels={currentTrack?.channels}
          />
        </main>
      </div>
      {resumePrompt && (
        <ResumePrompt
          track={resumePrompt.track}
          savedPosition={resumePrompt.savedPosition}
          onResume={() => books.startTrack(resumePrompt.track, resumePrompt.savedPosition)}
          onPlayFromStart={() => books.startTrack(resumePrompt.track, 0)}
        />
      )}
      {showAbout && <AboutDialog version={appVersion} onClose={() => setShowAbout(false)} />}
      {messageModal && (
        <MessageModal
          title={messageModal.title}
          body={messageModal.body}
          warning={messageModal.warning}
          confirmLabel={messageModal.confirmLabel}
          onConfirm={messageModal.onConfirm}
          destructive={messageModal.destructive}
          onClose={() => setMessageModal(null)}
        />
      )}
      {available && <UpdateProgressDialog phase={updater.phase} version={available.version} />}
      {showShortcuts && (
        <ShortcutsDialog
          seekBackSec={preferences.seek_backward_sec}
          seekForwardSec={preferences.seek_forward_sec}
          onClose={() => setShowShortcuts(false)}
        />
      )}
      {showPreferences && (
        <PreferencesDialog
          preferences={preferences}
          onClose={() => setShowPreferences(false)}
          onSave={prefs.savePreferences}
          onPreviewTheme={prefs.previewTheme}
          onRevertTheme={prefs.revertTheme}
          dataFolder={prefs.dataFolder}
          updatesConfigured={updater.configured}
        />
      )}
    </div>
  );
}
