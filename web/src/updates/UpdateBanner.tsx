// The strip below the header while an update waits.
import { Download, X } from "lucide-react";
import { stripVersionPrefix } from "./version";
import type { UpdateHandle } from "./useUpdater";

export interface UpdateBannerProps {
  update: UpdateHandle;
  onUpdateNow: () => void;
  onShowDetails: () => void;
  onLater: () => void;
}

export function UpdateBanner({ update, onUpdateNow, onShowDetails, onLater }: UpdateBannerProps) {
  return (
    <div className="update-banner" role="status">
      <Download size={16} className="update-banner-icon" aria-hidden="true" />
      <span className="update-banner-text">
        A new version of the Ostrel is ready (version {stripVersionPrefix(update.version)}).
      </span>
      {update.body ? (
        <button type="button" className="update-banner-link" onClick={onShowDetails}>
          What's new?
        </button>
      ) : null}
      <button type="button" className="btn-action primary update-banner-button" onClick={onUpdateNow}>
        Update now
      </button>
      <button type="button" className="update-banner-close" title="Remind me next time" onClick={onLater}>
        Later <X size={13} aria-hidden="true" />
      </button>
    </div>
  );
}
