// Asks where to start a book that was left part-way. It has no way out but its two answers.
import { useRef } from "react";
import { RotateCcw, SkipBack } from "lucide-react";
import { displayTitle } from "../lib/fileNames";
import { formatTime } from "../lib/time";
import { ModalFrame } from "../lib/ModalFrame";
import type { TrackInfo } from "../lib/types";

export interface ResumePromptProps {
  track: TrackInfo;
  savedPosition: number;
  onResume: () => void;
  onPlayFromStart: () => void;
}

export function ResumePrompt({ track, savedPosition, onResume, onPlayFromStart }: ResumePromptProps) {
  const resume = useRef<HTMLButtonElement>(null);
  const position = formatTime(savedPosition);
  return (
    <ModalFrame initialFocus={resume} labelledBy="resume-title">
      <h2 className="modal-title" id="resume-title">
        Resume Playback
      </h2>
      <div>
        <p>
          You previously listened to <strong>{displayTitle(track)}</strong> up to{" "}
          <strong className="resume-position">{position}</strong>.
        </p>
        <p className="message-hint">Where would you like to start?</p>
      </div>
      <div className="modal-footer">
        <button type="button" className="btn-action" onClick={onPlayFromStart}>
          <SkipBack size={14} />
          Start from Beginning
        </button>
        <button type="button" className="btn-action primary" ref={resume} onClick={onResume}>
          <RotateCcw size={14} />
          Resume from {position}
        </button>
      </div>
    </ModalFrame>
  );
}
