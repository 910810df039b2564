// The player: the book loaded in it, its playing flag, position, length and levels as last
// reported, the volume and speed the page set, the status poll with its auto-save, and the
// playback actions the panels and keys call. The position and the levels live in `live`, so
// a status answer re-renders only their readers; the rest is state of the page.
import { useEffect, useRef, useState, type RefObject } from "react";
import { api } from "../lib/api";
import { LivePlayback } from "../lib/livePlayback";
import type { Chapter, TrackInfo } from "../lib/types";
import { nextChapterTarget, previousChapterTarget } from "../menus";
import { autoSaveDue, pollPeriodMs } from "./rules";
import { useLatestAction } from "./useLatestAction";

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
  // Makes the book current at the start position; the caller loads it into the engine.
  setLoaded: (track: TrackInfo, start: number) => void;
  // No book current: the playback values return to their initial ones.
  eject: () => void;
  togglePlay: () => void;
  seekTo: (seconds: number) => void;
  seekRelative: (deltaSeconds: number) => void;
  seekToChapter: (chapter: Chapter) => void;
  previousChapter: () => void;
  nextChapter: () => void;
  changeVolume: (value: number) => void;
  changeSpeed: (value: number) => void;
}

export function usePlayer(autoSaveIntervalSec: number): Player {
  const [currentTrack, setCurrentTrack] = useState<TrackInfo | null>(null);
  const [isPlaying, setIsPlaying] = useState(false);
  const [live] = useState(() => new LivePlayback());
  const [duration, setDuration] = useState(0);
  const [volume, setVolume] = useState(1);
  const [speed, setSpeed] = useState(1);
  const lastAutoSaveAt = useRef(0);
  const currentTrackRef = useRef(currentTrack);
  currentTrackRef.current = currentTrack;

  useEffect(() => {
    const timer = setInterval(() => {
      const track = currentTrack;
      if (!track) return;
      void (async () => {
        try {
          const status = await api.getAudioStatus();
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

  const setLoaded = (track: TrackInfo, start: number) => {
    currentTrackRef.current = track;
    setCurrentTrack(track);
    setDuration(track.duration ?? 0);
    live.set({ time: start });
  };

  const eject = () => {
    currentTrackRef.current = null;
    setCurrentTrack(null);
    setIsPlaying(false);
    live.set({ time: 0, levels: null });
    setDuration(0);
  };

  // The playback actions do nothing without a current book, and take the engine's answer.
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
      live.set({ time: await api.seekAudioTo(seconds) });
    } catch (e) {
      console.error("Seek error:", e);
    }
  };

  const seekRelative = async (deltaSeconds: number) => {
    if (!currentTrack) return;
    try {
      live.set({ time: await api.seekAudioRelative(deltaSeconds) });
    } catch (e) {
      console.error("Seek relative error:", e);
    }
  };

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
    setLoaded,
    eject,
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
