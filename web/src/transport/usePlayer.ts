// The player: the book loaded in it, its playing flag, position, length and levels as last
// reported, the volume and speed the page set, the status poll with its auto-save, and the
// playback actions the panels and keys call. The position and the levels live in `live`, so
// a status answer re-renders only their readers; the rest is state of the page.
import { useEffect, useRef, useState, type RefObject } from "react";
import { api } from "../lib/api";
import { LivePlayback } from "../lib/livePlayback";
import type { Chapter, MessageSpec, TrackInfo } from "../lib/types";
import { nextChapterTarget, previousChapterTarget } from "../menus";
import { useLatestAction } from "../lib/useLatestAction";
import { cannotOpenMessage, cannotPlayMessage } from "./messages";
import { autoSaveDue, pollPeriodMs } from "./playerRules";

export interface Player {
  currentTrack: TrackInfo | null;
  // The current book as of the latest render or the latest load or eject, for flows that
  // decide after an await.
  currentTrackRef: RefObject<TrackInfo | null>;
  isPlaying: boolean;
  // The position (seconds) and the levels as last reported.
  live: LivePlayback;
  duration: number;
  volume: number;
  speed: number;
  setIsPlaying: (playing: boolean) => void;
  // Makes the book current at the start position and loads it into the engine, paused; answers
  // whether it loaded. A failure goes to the console and, while the book is current, to a message.
  load: (track: TrackInfo, start: number) => Promise<boolean>;
  // No book current: the playback values return to their initial ones.
  eject: () => void;
  // Records where the engine's book stands, playing or paused, as a book is left for another;
  // a seek while paused records nothing by itself. A failure goes only to the console.
  recordPlace: () => Promise<void>;
  // The books whose latest load failed (by path): until one of theirs succeeds they say they
  // could not be opened, and nothing plays, seeks or takes a correction in them.
  failedPaths: ReadonlySet<string>;
  // The current book is one of them.
  loadFailed: boolean;
  // A closed book's failure is no longer shown.
  forgetFailure: (filePath: string) => void;
  togglePlay: () => void;
  seekTo: (seconds: number) => void;
  seekRelative: (deltaSeconds: number) => void;
  seekToChapter: (chapter: Chapter) => void;
  previousChapter: () => void;
  nextChapter: () => void;
  changeVolume: (value: number) => void;
  changeSpeed: (value: number) => void;
}

function withPath(paths: ReadonlySet<string>, path: string, failed: boolean): ReadonlySet<string> {
  if (paths.has(path) === failed) return paths;
  const next = new Set(paths);
  if (failed) next.add(path);
  else next.delete(path);
  return next;
}

export function usePlayer(autoSaveIntervalSec: number, showMessage: (message: MessageSpec) => void): Player {
  const [currentTrack, setCurrentTrack] = useState<TrackInfo | null>(null);
  const [isPlaying, setIsPlaying] = useState(false);
  const [live] = useState(() => new LivePlayback());
  const [duration, setDuration] = useState(0);
  const [volume, setVolume] = useState(1);
  const [speed, setSpeed] = useState(1);
  const [failedPaths, setFailedPaths] = useState<ReadonlySet<string>>(() => new Set());
  const lastAutoSaveAt = useRef(0);
  const currentTrackRef = useRef(currentTrack);
  currentTrackRef.current = currentTrack;
  // Every load and every eject begins a new epoch: an answer to a call made in an earlier one is
  // for a book that is no longer current, or for readouts reset since, and is dropped.
  const epoch = useRef(0);
  // The current book once its load has succeeded; until then, and after a failed load, the
  // engine holds another book or none, so the poll has nothing to ask about this one.
  const loadedTrack = useRef<TrackInfo | null>(null);
  // The current book once its load has failed. The engine then still names the book it held
  // before and would reopen that one for a seek, so no playback action goes to it for this book;
  // the controls are off for it as well (`loadFailed`), this covers the keys and menus between.
  const failedTrack = useRef<TrackInfo | null>(null);
  // Where the engine put the current book at its load (seconds): a switch records the place
  // only once it has moved from there.
  const loadedAt = useRef<{ path: string; time: number } | null>(null);

  useEffect(() => {
    const timer = setInterval(() => {
      const track = currentTrack;
      if (!track || loadedTrack.current !== track) return;
      const asked = epoch.current;
      void (async () => {
        try {
          const status = await api.getAudioStatus();
          if (asked !== epoch.current) return;
          setIsPlaying(status.is_playing);
          live.set({ time: status.current_time, levels: status.levels ?? null });
          if (status.duration > 0) setDuration(status.duration);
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
  }, [currentTrack, isPlaying, autoSaveIntervalSec, live]);

  const load = async (track: TrackInfo, start: number) => {
    const mine = ++epoch.current;
    loadedTrack.current = null;
    loadedAt.current = null;
    failedTrack.current = null;
    currentTrackRef.current = track;
    setCurrentTrack(track);
    setDuration(track.duration ?? 0);
    live.set({ time: start });
    let placed = start;
    try {
      placed = (await api.loadTrack(track.file_path, start, track.duration ?? 0))?.current_time ?? start;
    } catch (e) {
      console.error("Failed to start track:", e);
      setFailedPaths((paths) => withPath(paths, track.file_path, true));
      if (mine === epoch.current) {
        // A failed load leaves the engine without sound: the new book shows, stopped.
        failedTrack.current = track;
        setIsPlaying(false);
        live.set({ levels: null });
        showMessage(cannotOpenMessage(track.file_path, e));
      }
      return false;
    }
    if (mine === epoch.current) {
      loadedTrack.current = track;
      loadedAt.current = { path: track.file_path, time: placed };
    }
    setFailedPaths((paths) => withPath(paths, track.file_path, false));
    setIsPlaying(false);
    return true;
  };

  const eject = () => {
    epoch.current++;
    loadedTrack.current = null;
    failedTrack.current = null;
    currentTrackRef.current = null;
    setCurrentTrack(null);
    setIsPlaying(false);
    live.set({ time: 0, levels: null });
    setDuration(0);
  };

  const recordPlace = async () => {
    if (!currentTrackRef.current) return;
    try {
      const status = await api.getAudioStatus();
      // A book only passed through (its place where it was loaded) keeps its saved place and
      // stays out of the recent list.
      const at = loadedAt.current;
      const unchanged = at !== null && at.path === status.current_track && at.time === status.current_time;
      if (status.current_track && !unchanged) {
        await api.savePlaybackPosition(status.current_track, status.current_time, status.duration);
      }
    } catch (e) {
      console.error("Record position error:", e);
    }
  };

  // The playback actions do nothing without a current book or for one whose load failed (its
  // controls are off; this holds for the keys and menus too). The engine's answer is taken, and
  // a failure shown, only while that book is still current; a failure always goes to the console.
  const playback = async <T>(call: () => Promise<T>, take: (answer: T) => void, consoleLine: string) => {
    const track = currentTrack;
    if (!track) return;
    const mine = epoch.current;
    if (failedTrack.current === track) return;
    try {
      const answer = await call();
      if (mine === epoch.current) take(answer);
    } catch (e) {
      console.error(consoleLine, e);
      if (mine === epoch.current) showMessage(cannotPlayMessage(track.file_path, e));
    }
  };

  const setTime = (time: number) => live.set({ time });
  const togglePlay = () => playback(() => api.togglePlayback(), setIsPlaying, "Toggle play error:");
  const seekTo = (seconds: number) => playback(() => api.seekAudioTo(seconds), setTime, "Seek error:");
  const seekRelative = (deltaSeconds: number) =>
    playback(() => api.seekAudioRelative(deltaSeconds), setTime, "Seek relative error:");

  const previousChapter = () => {
    if (!currentTrack) return;
    void seekTo(previousChapterTarget(currentTrack.chapters, live.time));
  };

  const nextChapter = () => {
    if (!currentTrack) return;
    const target = nextChapterTarget(currentTrack.chapters, live.time);
    if (target !== null) void seekTo(target);
  };

  // Kept as set, whatever the engine answers: it holds them across loads.
  const changeVolume = (value: number) => {
    setVolume(value);
    void api.setAudioVolume(value);
  };

  const changeSpeed = (value: number) => {
    setSpeed(value);
    void api.setAudioSpeed(value);
  };

  return {
    currentTrack,
    currentTrackRef,
    isPlaying,
    live,
    duration,
    volume,
    speed,
    setIsPlaying,
    load,
    eject,
    recordPlace,
    failedPaths,
    loadFailed: currentTrack !== null && failedPaths.has(currentTrack.file_path),
    forgetFailure: useLatestAction((filePath: string) => setFailedPaths((paths) => withPath(paths, filePath, false))),
    togglePlay: useLatestAction(() => void togglePlay()),
    seekTo: useLatestAction((seconds: number) => void seekTo(seconds)),
    seekRelative: useLatestAction((deltaSeconds: number) => void seekRelative(deltaSeconds)),
    seekToChapter: useLatestAction((chapter: Chapter) => void seekTo(chapter.start_time)),
    previousChapter: useLatestAction(previousChapter),
    nextChapter: useLatestAction(nextChapter),
    changeVolume: useLatestAction(changeVolume),
    changeSpeed: useLatestAction(changeSpeed),
  };
}
