// The main page's root: the whole state of the user's work in this run, the start-up effects,
// the status poll with its auto-save, and the flows that bring books in and out and change notes.
import { useEffect, useRef, useState } from "react";
import { Moon, Settings, Sun } from "lucide-react";
import { emit, getVersion, openDialog, saveDialog } from "../bridge";
import { listenUntilStopped } from "../lib/events";
import { api } from "../lib/api";
import { isMac } from "../lib/helpers";
import {
  DEFAULT_PREFERENCES,
  type AppPreferences,
  type AudioLevels,
  type Chapter,
  type MessageSpec,
  type Note,
  type NoteUpdate,
  type TrackInfo,
} from "../lib/types";
import { FindBar, PlayerControls, Sidebar, VuMeter } from "../transport";
import { NotesPanel } from "../notes";
import { Menubar, buildMenuModel, nextChapterTarget, previousChapterTarget, useGlobalKeys } from "../menus";
import { AboutDialog, PreferencesDialog, ShortcutsDialog } from "../dialogs";
import { applyTheme } from "../theme";
import {
  UpdateBanner,
  UpdateProgressDialog,
  checkFailedMessage,
  finishCorrectionFirstMessage,
  installFailedMessage,
  upToDateMessage,
  updateAvailableMessage,
  useUpdater,
} from "../updates";
import { HeaderCover } from "./HeaderCover";
import { MessageModal } from "./MessageModal";
import { ResumePrompt } from "./ResumePrompt";
import {
  bookNotFoundMessage,
  errorMessage,
  importQuestionMessage,
  importedMessage,
  nothingToImportMessage,
  sharedMessage,
} from "./messages";
import {
  AUDIO_FILES_FILTER,
  CORRECTIONS_FILE_FILTER,
  appendNewTracks,
  autoSaveDue,
  isDarkTheme,
  nextTheme,
  pollPeriodMs,
  shareFileName,
  shouldOfferResume,
} from "./rules";

const QUIET_UPDATE_CHECK_DELAY_MS = 5000;

interface ResumeQuestion {
  track: TrackInfo;
  savedPosition: number;
}

// The actions the once-registered listeners and timers reach in their latest form.
interface LatestActions {
  openFiles: () => void;
  closeTrack: () => void;
  openRecentFile: (path: string) => void;
  refreshRecentFiles: () => void;
  clearRecentList: () => void;
  openFind: () => void;
  shareCorrections: () => void;
  importCorrections: () => void;
  quitProgram: () => void;
  checkForUpdates: (manual: boolean) => void;
  showShortcuts: () => void;
}

function emitTheme(theme: string): void {
  emit("theme_changed", theme).catch(() => {});
}

function openUsersGuide(): void {
  api.openUsersGuide().catch((e: unknown) => console.error("Failed to open the User's Guide:", e));
}

export function App() {
  const [tracks, setTracks] = useState<TrackInfo[]>([]);
  const [currentTrack, setCurrentTrack] = useState<TrackInfo | null>(null);
  const [isPlaying, setIsPlaying] = useState(false);
  const [currentTime, setCurrentTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [volume, setVolume] = useState(1);
  const [speed, setSpeed] = useState(1);
  const [levels, setLevels] = useState<AudioLevels | null>(null);
  const [notes, setNotes] = useState<Note[]>([]);
  const [isCapturingNote, setIsCapturingNote] = useState(false);
  const [preferences, setPreferences] = useState<AppPreferences>(DEFAULT_PREFERENCES);
  const [showPreferences, setShowPreferences] = useState(false);
  const [showAbout, setShowAbout] = useState(false);
  const [showShortcuts, setShowShortcuts] = useState(false);
  const [appVersion, setAppVersion] = useState("");
  const [findOpen, setFindOpen] = useState(false);
  const [messageModal, setMessageModal] = useState<MessageSpec | null>(null);
  const [recentFiles, setRecentFiles] = useState<string[]>([]);
  const [resumePrompt, setResumePrompt] = useState<ResumeQuestion | null>(null);

  const lastAutoSaveAt = useRef(0);
  const showPreferencesRef = useRef(showPreferences);
  showPreferencesRef.current = showPreferences;
  // The current book as of the latest render or the latest start or close, for flows that
  // decide after an await.
  const currentTrackRef = useRef(currentTrack);
  currentTrackRef.current = currentTrack;
  const actions = useRef<LatestActions | null>(null);

  // --- Start-up effects, in their order ---

  useEffect(() => {
    let active = true;
    let quietCheck: ReturnType<typeof setTimeout> | undefined;
    api.getAppPreferences().then(
      (prefs) => {
        if (!active) return;
        setPreferences(prefs);
        applyTheme(prefs.theme || "qm");
        if (prefs.check_for_updates) {
          quietCheck = setTimeout(() => actions.current?.checkForUpdates(false), QUIET_UPDATE_CHECK_DELAY_MS);
        }
      },
      (e: unknown) => {
        if (active) console.error("Error loading preferences:", e);
      },
    );
    actions.current?.refreshRecentFiles();
    return () => {
      active = false;
      clearTimeout(quietCheck);
    };
  }, []);

  useEffect(() => {
    applyTheme(preferences.theme);
  }, [preferences.theme]);

  useEffect(() => {
    api.setTrackMenuEnabled(currentTrack !== null).catch(() => {});
    if (currentTrack === null) setFindOpen(false);
  }, [currentTrack]);

  useEffect(() => {
    let active = true;
    getVersion().then(
      (v) => {
        if (active) setAppVersion(v);
      },
      () => {},
    );
    return () => {
      active = false;
    };
  }, []);

  const autoSaveIntervalSec = preferences.auto_save_interval_sec;
  useEffect(() => {
    const timer = setInterval(() => {
      const track = currentTrack;
      if (!track) return;
      void (async () => {
        try {
          const status = await api.getAudioStatus();
          setIsPlaying(status.is_playing);
          setCurrentTime(status.current_time);
          if (status.duration > 0) setDuration(status.duration);
          setLevels(status.levels ?? null);
          const now = Date.now();
          if (autoSaveDue(status.is_playing, status.current_time, now, lastAutoSaveAt.current, autoSaveIntervalSec)) {
            lastAutoSaveAt.current = now;
            await api.savePlaybackPosition(track.file_path, status.current_time, status.duration);
          }
        } catch (e) {
          console.error("Status poll error:", e);
        }
      })();
    }, pollPeriodMs(isPlaying));
    return () => clearInterval(timer);
  }, [currentTrack, isPlaying, autoSaveIntervalSec]);

  useEffect(() => {
    const stops: (() => void)[] = [];
    const on = (event: string, handler: (payload: unknown) => void) => {
      stops.push(listenUntilStopped(event, handler, `Failed to listen to ${event}:`));
    };
    const unlessPreferences = (run: () => void) => () => {
      if (!showPreferencesRef.current) run();
    };
    on("menu_file_open", unlessPreferences(() => actions.current?.openFiles()));
    on("menu_file_close", unlessPreferences(() => actions.current?.closeTrack()));
    on("menu_recent_open", (path) => {
      if (!showPreferencesRef.current && typeof path === "string") actions.current?.openRecentFile(path);
    });
    on("menu_recent_clear", () => actions.current?.clearRecentList());
    on("menu_edit_find", () => actions.current?.openFind());
    on("menu_help_shortcuts", () => actions.current?.showShortcuts());
    on("menu_check_updates", () => actions.current?.checkForUpdates(true));
    on("menu_corrections_share", () => actions.current?.shareCorrections());
    on("menu_corrections_import", () => actions.current?.importCorrections());
    on("menu_help_guide", openUsersGuide);
    return () => {
      for (const stop of stops) stop();
    };
  }, []);

  useEffect(() => {
    const cancel = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", cancel);
    return () => document.removeEventListener("contextmenu", cancel);
  }, []);

  // --- Playback and preferences ---

  const togglePlay = async () => {
    if (!currentTrack) return;
    try {
      setIsPlaying(await api.togglePlayback());
    } catch (e) {
      console.error("Toggle play error:", e);
    }
  };

  const seekTo = async (seconds: number) => {
    if (!currentTrack) return;
    try {
      setCurrentTime(await api.seekAudioTo(seconds));
    } catch (e) {
      console.error("Seek error:", e);
    }
  };

  const seekRelative = async (deltaSeconds: number) => {
    if (!currentTrack) return;
    try {
      setCurrentTime(await api.seekAudioRelative(deltaSeconds));
    } catch (e) {
      console.error("Seek relative error:", e);
    }
  };

  const seekToChapter = (chapter: Chapter) => void seekTo(chapter.start_time);

  const changeVolume = (value: number) => {
    setVolume(value);
    void api.setAudioVolume(value);
  };

  const changeSpeed = (value: number) => {
    setSpeed(value);
    void api.setAudioSpeed(value);
  };

  const savePreferences = (prefs: AppPreferences) => {
    setPreferences(prefs);
    api.updateAppPreferences(prefs).then(
      () => emitTheme(prefs.theme),
      // The new values stay in force for this run; only writing them failed.
      (e: unknown) => console.error("Failed to save preferences:", e),
    );
  };

  const toggleTheme = () => savePreferences({ ...preferences, theme: nextTheme(preferences.theme) });

  const previewTheme = (theme: string) => {
    applyTheme(theme);
    emitTheme(theme);
  };

  const revertTheme = () => {
    applyTheme(preferences.theme);
    emitTheme(preferences.theme);
  };

  // --- Books in and out ---

  const startTrack = async (track: TrackInfo, start: number) => {
    currentTrackRef.current = track;
    setCurrentTrack(track);
    setDuration(track.duration ?? 0);
    setCurrentTime(start);
    try {
      await api.loadTrack(track.file_path, start, track.duration ?? 0);
    } catch (e) {
      console.error("Failed to start track:", e);
      return;
    }
    setIsPlaying(false);
    setResumePrompt(null);
  };

  const selectTrack = async (track: TrackInfo) => {
    let saved: number | null;
    let trackNotes: Note[];
    try {
      saved = await api.getSavedPosition(track.file_path);
      trackNotes = await api.getTrackNotes(track.file_path);
    } catch (e) {
      console.error("Select track error:", e);
      return;
    }
    setNotes(trackNotes);
    if (saved !== null && shouldOfferResume(saved, track.duration)) {
      setResumePrompt({ track, savedPosition: saved });
      return;
    }
    await startTrack(track, 0);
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
      const kept: TrackInfo[] = [];
      for (const path of paths) {
        try {
          kept.push(await api.scanTrackMetadata(path));
        } catch (e) {
          console.error(`Failed to scan metadata for ${path}:`, e);
        }
      }
      setTracks((prev) => appendNewTracks(prev, kept));
      if (!currentTrackRef.current && kept.length > 0) void selectTrack(kept[0]);
      void refreshRecentFiles();
    } catch (e) {
      console.error("Open files error:", e);
    }
  };

  const closeTrack = async () => {
    const track = currentTrack;
    if (!track) return;
    await api.pauseAudio().catch(() => {});
    setTracks((prev) => prev.filter((t) => t.file_path !== track.file_path));
    currentTrackRef.current = null;
    setCurrentTrack(null);
    setIsPlaying(false);
    setCurrentTime(0);
    setDuration(0);
    setNotes([]);
    setLevels(null);
  };

  const openRecentFile = async (path: string) => {
    let track: TrackInfo;
    try {
      track = await api.scanTrackMetadata(path);
    } catch (e) {
      console.error("Open recent file error:", e);
      setMessageModal(bookNotFoundMessage(path));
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

  const quitProgram = async () => {
    if (currentTrack) await api.pauseAudio().catch(() => {});
    void api.quitApp();
  };

  // --- Notes and corrections ---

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

  // Runs a change of the current book's notes, then reads the list back.
  const changeNotes = async (change: (track: TrackInfo) => Promise<unknown>) => {
    const track = currentTrack;
    if (!track) return;
    await change(track);
    setNotes(await api.getTrackNotes(track.file_path));
  };

  const addNote = (note: Note) => changeNotes(() => api.addTrackNote(note));
  const updateNote = (noteId: string, update: NoteUpdate) =>
    changeNotes((track) => api.updateTrackNote(track.file_path, noteId, update));
  const deleteNote = (noteId: string) => changeNotes((track) => api.deleteTrackNote(track.file_path, noteId));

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
      setMessageModal(sharedMessage(count, dest));
    } catch (e) {
      setMessageModal(errorMessage("Couldn't save corrections file", e));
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
        setMessageModal(nothingToImportMessage(preview.total));
        return;
      }
      setMessageModal(importQuestionMessage(preview, srcPath, () => void runImport(book, srcPath)));
    } catch (e) {
      setMessageModal(errorMessage("Couldn't import corrections file", e));
    }
  };

  const runImport = async (book: TrackInfo, srcPath: string) => {
    setMessageModal(null);
    try {
      const result = await api.importCorrectionsFile(book.file_path, srcPath);
      const bookNotes = await api.getTrackNotes(book.file_path);
      // Another book may have become current meanwhile; its notes panel keeps its own list.
      if (currentTrackRef.current?.file_path === book.file_path) setNotes(bookNotes);
      setMessageModal(importedMessage(result));
    } catch (e) {
      setMessageModal(errorMessage("Import failed", e));
    }
  };

  // --- Updates ---

  const showUpdateAvailable = (version: string, notesText: string | null | undefined) =>
    setMessageModal(updateAvailableMessage(version, notesText, updater.currentVersion, updateNow));

  const updater = useUpdater({
    upToDate: (version) => setMessageModal(upToDateMessage(version)),
    found: (update) => showUpdateAvailable(update.version, update.body),
    checkFailed: (error) => setMessageModal(checkFailedMessage(error)),
    installFailed: (error) => setMessageModal(installFailedMessage(error)),
  });

  function updateNow() {
    if (isCapturingNote) {
      setMessageModal(finishCorrectionFirstMessage());
      return;
    }
    setMessageModal(null);
    updater.installUpdate();
  }

  // --- Keys, menus and the latest actions for listeners ---

  const openFind = () => {
    if (currentTrack) setFindOpen(true);
  };

  const previousChapter = () => {
    if (!currentTrack) return;
    void seekTo(previousChapterTarget(currentTrack.chapters, currentTime));
  };

  const nextChapter = () => {
    if (!currentTrack) return;
    const target = nextChapterTarget(currentTrack.chapters, currentTime);
    if (target !== null) void seekTo(target);
  };

  actions.current = {
    openFiles: () => void openFiles(),
    closeTrack: () => void closeTrack(),
    openRecentFile: (path) => void openRecentFile(path),
    refreshRecentFiles: () => void refreshRecentFiles(),
    clearRecentList: () => void clearRecentList(),
    openFind,
    shareCorrections: () => void shareCorrections(),
    importCorrections: () => void importCorrections(),
    quitProgram: () => void quitProgram(),
    checkForUpdates: (manual) => updater.checkForUpdates(manual),
    showShortcuts: () => setShowShortcuts(true),
  };

  const isModalOpen =
    showPreferences ||
    showAbout ||
    showShortcuts ||
    messageModal !== null ||
    resumePrompt !== null ||
    updater.phase.kind !== "idle";

  useGlobalKeys({
    isModalOpen,
    hasTrack: currentTrack !== null,
    seekBackwardSec: preferences.seek_backward_sec,
    seekForwardSec: preferences.seek_forward_sec,
    quitProgram: () => void quitProgram(),
    openFiles: () => void openFiles(),
    closeTrack: () => void closeTrack(),
    openFind,
    openPreferences: () => setShowPreferences(true),
    togglePlay: () => void togglePlay(),
    seekRelative: (delta) => void seekRelative(delta),
    startCapturingNote: () => void startCapturingNote(),
  });

  const menus = isMac
    ? []
    : buildMenuModel({
        hasTrack: currentTrack !== null,
        recentFiles,
        updatesConfigured: updater.configured,
        openFiles: () => void openFiles(),
        openRecentFile: (path) => void openRecentFile(path),
        clearRecentList: () => void clearRecentList(),
        closeTrack: () => void closeTrack(),
        shareCorrections: () => void shareCorrections(),
        importCorrections: () => void importCorrections(),
        quitProgram: () => void quitProgram(),
        openFind,
        openPreferences: () => setShowPreferences(true),
        openUsersGuide,
        openShortcuts: () => setShowShortcuts(true),
        checkForUpdates: () => updater.checkForUpdates(true),
        openAbout: () => setShowAbout(true),
      });

  // --- Layout ---

  const theme = preferences.theme;
  const available = updater.available;

  return (
    <div className="app-container">
      {!isMac && (
        <Menubar
          menus={menus}
          onMenuOpen={(label) => {
            if (label === "File") void refreshRecentFiles();
          }}
        />
      )}
      <div className="app-body">
        <Sidebar
          tracks={tracks}
          currentTrack={currentTrack}
          currentTime={currentTime}
          onSelectTrack={(track) => void selectTrack(track)}
          onAddFiles={() => void openFiles()}
          onSeekChapter={seekToChapter}
        />
        <main className="main-content">
          <header className="main-header">
            <div style={{ display: "flex", alignItems: "center", gap: 12, minWidth: 0 }}>
              <HeaderCover track={currentTrack} />
              <div className="track-details">
                <h1 className="track-main-title">
                  {currentTrack ? currentTrack.title || currentTrack.filename : "No Audio Loaded"}
                </h1>
                <div className="track-main-artist">
                  {currentTrack ? currentTrack.artist || currentTrack.filename : "Open an audio file to start playing"}
                </div>
              </div>
            </div>
            <div className="main-header-center">
              <FindBar
                open={findOpen}
                disabled={currentTrack === null}
                currentTime={currentTime}
                duration={duration}
                onOpen={openFind}
                onClose={() => setFindOpen(false)}
                onGo={(seconds) => void seekTo(seconds)}
              />
            </div>
            <div className="main-header-right">
              <button
                type="button"
                className="btn-icon"
                title="Open the User's Guide"
                style={{ fontSize: 13, fontWeight: 600, whiteSpace: "nowrap" }}
                onClick={openUsersGuide}
              >
                User's Guide
              </button>
              <button
                type="button"
                className="btn-icon"
                title={`Switch Theme (Current: ${theme.toUpperCase()})`}
                onClick={toggleTheme}
              >
                {isDarkTheme(theme) ? <Sun size={18} /> : <Moon size={18} />}
              </button>
              <button type="button" className="btn-icon" title="Preferences" onClick={() => setShowPreferences(true)}>
                <Settings size={18} />
              </button>
            </div>
          </header>
          {available && !updater.dismissed && updater.phase.kind === "idle" && (
            <UpdateBanner
              update={available}
              onUpdateNow={updateNow}
              onShowDetails={() => showUpdateAvailable(available.version, available.body)}
              onLater={updater.dismiss}
            />
          )}
          <PlayerControls
            isPlaying={isPlaying}
            currentTime={currentTime}
            duration={duration}
            volume={volume}
            speed={speed}
            seekBackwardSec={preferences.seek_backward_sec}
            seekForwardSec={preferences.seek_forward_sec}
            disabled={currentTrack === null}
            onTogglePlay={() => void togglePlay()}
            onSeek={(seconds) => void seekTo(seconds)}
            onSeekRelative={(delta) => void seekRelative(delta)}
            onPrevChapter={previousChapter}
            onNextChapter={nextChapter}
            onVolumeChange={changeVolume}
            onSpeedChange={changeSpeed}
          />
          <NotesPanel
            currentTrack={currentTrack}
            currentTime={currentTime}
            notes={notes}
            isCapturingNote={isCapturingNote}
            onStartCapturingNote={() => void startCapturingNote()}
            onCancelCapturingNote={() => setIsCapturingNote(false)}
            onAddNote={addNote}
            onUpdateNote={updateNote}
            onDeleteNote={deleteNote}
            onSeek={(seconds) => void seekTo(seconds)}
          />
          <VuMeter
            levels={levels}
            isPlaying={isPlaying}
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
          onResume={() => void startTrack(resumePrompt.track, resumePrompt.savedPosition)}
          onPlayFromStart={() => void startTrack(resumePrompt.track, 0)}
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
          onSave={savePreferences}
          onPreviewTheme={previewTheme}
          onRevertTheme={revertTheme}
        />
      )}
    </div>
  );
}
