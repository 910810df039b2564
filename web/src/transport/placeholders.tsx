// Stand-ins with the panels' props until the real panels replace them.
import type { AudioLevels, Chapter, TrackInfo } from "../lib/types";

export interface PlayerControlsProps {
  isPlaying: boolean;
  currentTime: number;
  duration: number;
  volume: number;
  speed: number;
  seekBackwardSec: number;
  seekForwardSec: number;
  disabled: boolean;
  onTogglePlay: () => void;
  onSeek: (seconds: number) => void;
  onSeekRelative: (deltaSeconds: number) => void;
  onPrevChapter: () => void;
  onNextChapter: () => void;
  onVolumeChange: (volume: number) => void;
  onSpeedChange: (speed: number) => void;
}

export function PlayerControls({ isPlaying, disabled, onTogglePlay }: PlayerControlsProps) {
  return (
    <div className="player-controls-container">
      <button type="button" className="btn-play-main" disabled={disabled} onClick={onTogglePlay}>
        {isPlaying ? "Pause" : "Play"}
      </button>
    </div>
  );
}

export interface SidebarProps {
  tracks: TrackInfo[];
  currentTrack: TrackInfo | null;
  currentTime: number;
  onSelectTrack: (track: TrackInfo) => void;
  onAddFiles: () => void;
  onSeekChapter: (chapter: Chapter) => void;
}

export function Sidebar({ onAddFiles }: SidebarProps) {
  return (
    <aside className="sidebar">
      <button type="button" className="btn-action" title="Open Audio Files" onClick={onAddFiles}>
        Open
      </button>
    </aside>
  );
}

export interface FindBarProps {
  open: boolean;
  disabled: boolean;
  currentTime: number;
  duration: number;
  onOpen: () => void;
  onClose: () => void;
  onGo: (seconds: number) => void;
}

export function FindBar(_props: FindBarProps) {
  return null;
}

export interface VuMeterProps {
  levels: AudioLevels | null;
  isPlaying: boolean;
  rangeDb: number;
  peakMode: string;
  yellowCrossoverDb: number;
  redCrossoverDb: number;
  trackId: string | undefined;
  trackChannels: number | null | undefined;
}

export function VuMeter(_props: VuMeterProps) {
  return null;
}
