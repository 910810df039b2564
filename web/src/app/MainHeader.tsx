// The main column's header: the current book's cover and names, the find bar, and the buttons
// for the guide, the theme and the preferences.
import { memo } from "react";
import { Moon, Settings, Sun } from "lucide-react";
import type { LivePlayback } from "../lib/livePlayback";
import type { TrackInfo } from "../lib/types";
import { isDarkTheme } from "../dialogs";
import { openUsersGuide } from "../menus";
import { FindBar } from "../transport";
import { HeaderCover } from "./HeaderCover";

const CANNOT_OPEN_HINT = "Couldn't be opened. Select it again to retry.";

export interface MainHeaderProps {
  currentTrack: TrackInfo | null;
  // The current book's load failed: nothing in it can be played or sought.
  loadFailed?: boolean;
  theme: string;
  findOpen: boolean;
  live: LivePlayback;
  duration: number;
  onOpenFind: () => void;
  onCloseFind: () => void;
  onGo: (seconds: number) => void;
  onToggleTheme: () => void;
  onOpenPreferences: () => void;
}

export const MainHeader = memo(function MainHeader({
  currentTrack,
  loadFailed = false,
  theme,
  findOpen,
  live,
  duration,
  onOpenFind,
  onCloseFind,
  onGo,
  onToggleTheme,
  onOpenPreferences,
}: MainHeaderProps) {
  return (
    <header className="main-header">
      <div className="main-header-book">
        <HeaderCover track={currentTrack} />
        <div className="track-details">
          <h1 className="track-main-title">
            {currentTrack ? currentTrack.title || currentTrack.filename : "No Audio Loaded"}
          </h1>
          {loadFailed ? (
            <div className="track-main-artist" role="status">
              {CANNOT_OPEN_HINT}
            </div>
          ) : (
            <div className="track-main-artist">
              {currentTrack ? currentTrack.artist || currentTrack.filename : "Open an audio file to start playing"}
            </div>
          )}
        </div>
      </div>
      <div className="main-header-center">
        <FindBar
          open={findOpen}
          disabled={currentTrack === null || loadFailed}
          live={live}
          duration={duration}
          onOpen={onOpenFind}
          onClose={onCloseFind}
          onGo={onGo}
        />
      </div>
      <div className="main-header-right">
        <button
          type="button"
          className="btn-icon users-guide-button"
          title="Open the User's Guide"
          onClick={openUsersGuide}
        >
          User's Guide
        </button>
        <button
          type="button"
          className="btn-icon"
          title={`Switch Theme (Current: ${theme.toUpperCase()})`}
          onClick={onToggleTheme}
        >
          {isDarkTheme(theme) ? <Sun size={18} /> : <Moon size={18} />}
        </button>
        <button type="button" className="btn-icon" title="Preferences" onClick={onOpenPreferences}>
          <Settings size={18} />
        </button>
      </div>
    </header>
  );
});
