// The native menu as the main page uses it: its book items follow the current book, its events
// run the page's flows, and its guide item opens the guide's window.
import { useEffect, useRef } from "react";
import { api } from "../lib/api";
import { listenUntilStopped } from "../lib/events";
import type { TrackInfo } from "../lib/types";

// The Help menu's guide item, also the header's button: the guide opens in a window of its own.
export function openUsersGuide(): void {
  api.openUsersGuide().catch((e: unknown) => console.error("Failed to open the User's Guide:", e));
}

// The native menu's book items follow whether a book is current; without one the find bar closes.
export function useTrackMenu(currentTrack: TrackInfo | null, closeFind: () => void): void {
  useEffect(() => {
    api.setTrackMenuEnabled(currentTrack !== null).catch(() => {});
    if (currentTrack === null) closeFind();
  }, [currentTrack, closeFind]);
}

// What the native menu's events run, in their latest form.
export interface MenuEventActions {
  openFiles: () => void;
  closeTrack: () => void;
  openRecentFile: (path: string) => void;
  clearRecentList: () => void;
  openFind: () => void;
  showShortcuts: () => void;
  checkForUpdates: () => void;
  shareCorrections: () => void;
  importCorrections: () => void;
}

// Registered once for the page's life; opening, closing and recent files wait while the
// Preferences dialog is open.
export function useMenuEvents(actions: MenuEventActions, preferencesOpen: boolean): void {
  const latest = useRef(actions);
  latest.current = actions;
  const preferencesOpenRef = useRef(preferencesOpen);
  preferencesOpenRef.current = preferencesOpen;

  useEffect(() => {
    const stops: (() => void)[] = [];
    const on = (event: string, handler: (payload: unknown) => void) => {
      stops.push(listenUntilStopped(event, handler, `Failed to listen to ${event}:`));
    };
    const unlessPreferences = (run: () => void) => () => {
      if (!preferencesOpenRef.current) run();
    };
    on("menu_file_open", unlessPreferences(() => latest.current.openFiles()));
    on("menu_file_close", unlessPreferences(() => latest.current.closeTrack()));
    on("menu_recent_open", (path) => {
      if (!preferencesOpenRef.current && typeof path === "string") latest.current.openRecentFile(path);
    });
    on("menu_recent_clear", () => latest.current.clearRecentList());
    on("menu_edit_find", () => latest.current.openFind());
    on("menu_help_shortcuts", () => latest.current.showShortcuts());
    on("menu_check_updates", () => latest.current.checkForUpdates());
    on("menu_corrections_share", () => latest.current.shareCorrections());
    on("menu_corrections_import", () => latest.current.importCorrections());
    on("menu_help_guide", openUsersGuide);
    return () => {
      for (const stop of stops) stop();
    };
  }, []);
}
