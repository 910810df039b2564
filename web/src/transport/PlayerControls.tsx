import { memo, useEffect, useRef, useState, type PointerEvent } from "react";
import { Pause, Play, RotateCcw, RotateCw, SkipBack, SkipForward, Volume2, VolumeX } from "lucide-react";
import { formatTime } from "../lib/time";
import { useLive, type LivePlayback } from "../lib/livePlayback";
import { useElementWidth } from "../lib/useElementWidth";
import {
  SEEK_HOLD_MS,
  SPEED_STEPS,
  barPercent,
  lastShownChange,
  seekTargetReached,
  shownPosition,
  timeAtPointer,
} from "./progressRules";

export interface PlayerControlsProps {
  isPlaying: boolean;
  live: LivePlayback; // the reported position
  duration: number;
  volume: number;
  speed: number;
  seekBackwardSec: number;
  seekForwardSec: number;
  disabled?: boolean;
  onTogglePlay: () => void;
  onSeek: (seconds: number) => void;
  onSeekRelative: (deltaSeconds: number) => void;
  onPrevChapter: () => void;
  onNextChapter: () => void;
  onVolumeChange: (volume: number) => void;
  onSpeedChange: (speed: number) => void;
}

interface ProgressBarProps {
  live: LivePlayback;
  duration: number;
  onSeek: (seconds: number) => void;
}

// The progress row: the only part of the controls that a new position re-renders (only when
// the row would look different), and the only one a drag does.
function ProgressBar({ live, duration, onSeek }: ProgressBarProps) {
  const barRef = useRef<HTMLDivElement>(null);
  const barDevicePx = useElementWidth(barRef) * (window.devicePixelRatio || 1);
  const currentTime = useLive(live, (r) => lastShownChange(r.time, duration, barDevicePx));
  const [dragTime, setDragTime] = useState<number | null>(null);
  const [hoverTime, setHoverTime] = useState<number | null>(null);
  const [seekTarget, setSeekTarget] = useState<number | null>(null);
  // Outside the rendered state: a pointer move must not re-render for it.
  const isDragging = useRef(false);

  // Keeps the released target on screen until the reported position catches up, or until
  // neither a position nor a target has arrived for a while (a failed seek snaps back then).
  // The reported position itself is compared, not the coarser one the row is drawn from, and
  // it is followed without re-rendering.
  useEffect(() => {
    if (seekTarget === null) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let seen: number | null = null;
    const check = () => {
      const time = live.time;
      if (time === seen) return; // only the levels changed
      seen = time;
      clearTimeout(timer);
      if (seekTargetReached(time, seekTarget)) setSeekTarget(null);
      else timer = setTimeout(() => setSeekTarget(null), SEEK_HOLD_MS);
    };
    check();
    const stop = live.subscribe(check);
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [live, seekTarget]);

  // The thin bar is measured, not the taller hit area around it.
  const timeAt = (clientX: number) => {
    const rect = barRef.current?.getBoundingClientRect() ?? null;
    return timeAtPointer(clientX, rect, duration);
  };

  const handlePointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (duration <= 0 || e.button !== 0) return;
    e.preventDefault();
    // Captured, so the drag goes on when the pointer leaves the bar.
    e.currentTarget.setPointerCapture(e.pointerId);
    isDragging.current = true;
    setDragTime(timeAt(e.clientX));
  };

  const handlePointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (duration <= 0) return;
    const t = timeAt(e.clientX);
    setHoverTime(t);
    if (isDragging.current) setDragTime(t);
  };

  const handlePointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!isDragging.current) return;
    isDragging.current = false;
    const t = timeAt(e.clientX);
    setDragTime(null);
    setSeekTarget(t);
    onSeek(t);
  };

  const handlePointerCancel = () => {
    isDragging.current = false;
    setDragTime(null);
  };

  const shown = shownPosition(dragTime, seekTarget, currentTime);
  const labelTime = dragTime ?? hoverTime;

  return (
    <div className="progress-container">
      <span className="progress-time">{formatTime(shown)}</span>
      <div
        className={dragTime !== null ? "progress-hit dragging" : "progress-hit"}
        role="slider"
        aria-label="Position in the book"
        aria-valuemin={0}
        aria-valuemax={Math.round(duration)}
        aria-valuenow={Math.round(shown)}
        aria-valuetext={formatTime(shown)}
        onPointerDown={handlePointerDown}
        onPointerMove={handlePointerMove}
        onPointerUp={handlePointerUp}
        onPointerCancel={handlePointerCancel}
        onPointerLeave={() => setHoverTime(null)}
      >
        <div className="progress-bar" ref={barRef}>
          <div className="progress-fill" style={{ width: `${barPercent(shown, duration)}%` }}>
            <div className="progress-thumb" />
          </div>
          {labelTime !== null && (
            <div className="progress-label" style={{ left: `${barPercent(labelTime, duration)}%` }}>
              {formatTime(labelTime)}
            </div>
          )}
        </div>
      </div>
      <span className="progress-time">{formatTime(duration)}</span>
    </div>
  );
}

export const PlayerControls = memo(function PlayerControls({
  isPlaying,
  live,
  duration,
  volume,
  speed,
  seekBackwardSec,
  seekForwardSec,
  disabled = false,
  onTogglePlay,
  onSeek,
  onSeekRelative,
  onPrevChapter,
  onNextChapter,
  onVolumeChange,
  onSpeedChange,
}: PlayerControlsProps) {
  return (
    <div className="player-controls-container">
      <ProgressBar live={live} duration={duration} onSeek={onSeek} />
      <div className="controls-row">
        <div className="playback-buttons">
          <button className="btn-icon" title="Previous Chapter" disabled={disabled} onClick={onPrevChapter}>
            <SkipBack size={18} />
          </button>
          <button
            className="btn-icon"
            title={`Skip Backward ${seekBackwardSec}s (Left Arrow)`}
            disabled={disabled}
            onClick={() => onSeekRelative(-seekBackwardSec)}
          >
            <RotateCcw size={18} />
          </button>
          <button
            className="btn-play-main"
            title={isPlaying ? "Pause (Space)" : "Play (Space)"}
            disabled={disabled}
            onClick={onTogglePlay}
          >
            {isPlaying ? <Pause size={22} /> : <Play size={22} className="play-icon" />}
          </button>
          <button
            className="btn-icon"
            title={`Skip Forward ${seekForwardSec}s (Right Arrow)`}
            disabled={disabled}
            onClick={() => onSeekRelative(seekForwardSec)}
          >
            <RotateCw size={18} />
          </button>
          <button className="btn-icon" title="Next Chapter" disabled={disabled} onClick={onNextChapter}>
            <SkipForward size={18} />
          </button>
        </div>

        <div className="secondary-controls">
          <div className="volume-control">
            {/* One toggle for the ear: named Mute, pressed while muted; the tooltip says what a click does. */}
            <button
              className="btn-icon"
              title={volume > 0 ? "Mute" : "Unmute"}
              aria-label="Mute"
              aria-pressed={volume === 0}
              onClick={() => onVolumeChange(volume > 0 ? 0 : 1)}
            >
              {volume === 0 ? <VolumeX size={16} /> : <Volume2 size={16} />}
            </button>
            <input
              className="volume-slider"
              type="range"
              min={0}
              max={1}
              step={0.01}
              value={volume}
              title={`Volume: ${Math.round(volume * 100)}%`}
              onChange={(e) => onVolumeChange(Number(e.target.value))}
            />
          </div>
          <div className="segmented-pills" title="Playback Speed">
            {SPEED_STEPS.map((step) => (
              <button
                key={step}
                className={speed === step ? "pill-option active" : "pill-option"}
                aria-pressed={speed === step}
                onClick={() => onSpeedChange(step)}
              >
                {step}x
              </button>
            ))}
          </div>
        </div>
      </div>
    </div>
  );
});
