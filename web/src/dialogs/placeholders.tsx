// Stand-ins with the dialogs' props until the real dialogs replace them.
import type { AppPreferences } from "../lib/types";

export interface PreferencesDialogProps {
  preferences: AppPreferences;
  onClose: () => void;
  onSave: (prefs: AppPreferences) => void;
  onPreviewTheme: (theme: string) => void;
  onRevertTheme: () => void;
}

export function PreferencesDialog({ onClose }: PreferencesDialogProps) {
  return <Frame title="Preferences" onClose={onClose} />;
}

export interface ShortcutsDialogProps {
  seekBackSec: number;
  seekForwardSec: number;
  onClose: () => void;
}

export function ShortcutsDialog({ onClose }: ShortcutsDialogProps) {
  return <Frame title="Keyboard Shortcuts" onClose={onClose} />;
}

export interface AboutDialogProps {
  version: string;
  onClose: () => void;
}

export function AboutDialog({ onClose }: AboutDialogProps) {
  return <Frame title="About Ostrel" onClose={onClose} />;
}

function Frame({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div className="modal-dialog" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <h2 className="modal-title">{title}</h2>
        <div className="modal-footer">
          <button type="button" className="btn-action primary" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
