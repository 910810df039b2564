// Covers the page while an update downloads and installs; only the outcome ends it.
import { stripVersionPrefix } from "./version";
import { ModalFrame } from "../lib/ModalFrame";
import type { UpdatePhase } from "./useUpdater";

export interface UpdateProgressDialogProps {
  phase: UpdatePhase;
  version: string;
}

// Whole percent (halves upwards), at most 100; null without a known, non-zero length.
export function updatePercentage(phase: UpdatePhase): number | null {
  if (phase.kind !== "downloading" || phase.total === null || phase.total === 0) return null;
  return Math.min(100, Math.round((phase.downloaded / phase.total) * 100));
}

export function UpdateProgressDialog({ phase, version }: UpdateProgressDialogProps) {
  if (phase.kind === "idle") return null;
  const percentage = updatePercentage(phase);
  return (
    <ModalFrame labelledBy="update-progress-title" className="update-progress-dialog">
      <h2 className="modal-title" id="update-progress-title">
        Updating to version {stripVersionPrefix(version)}
      </h2>
      <p>
        {phase.kind === "downloading"
          ? "Downloading the update…"
          : "Installing the update. The Ostrel will close and open again by itself."}
      </p>
      <div className="update-progress" aria-hidden={percentage === null ? true : undefined}>
        {percentage === null ? (
          <div className="update-progress-bar indeterminate" />
        ) : (
          <div className="update-progress-bar" style={{ width: `${percentage}%` }} />
        )}
      </div>
      {percentage !== null && <p className="update-progress-pct">{percentage}%</p>}
      <p className="update-progress-saved">
        Your place in the book and your Corrections are saved.
      </p>
    </ModalFrame>
  );
}
