// Stand-ins with the menu bar's props and the shapes the page shell hands over, until the real
// menu bar, menu model and key handler replace them.
import type { Chapter } from "../lib/types";

export interface MenuItemEntry {
  type: "item";
  label: string;
  shortcut?: string;
  disabled?: boolean;
  checked?: boolean;
  onSelect: () => void;
}
export interface SubmenuEntry {
  type: "submenu";
  label: string;
  disabled?: boolean;
  items: MenuEntry[];
}
export interface SeparatorEntry {
  type: "separator";
}
export type MenuEntry = MenuItemEntry | SubmenuEntry | SeparatorEntry;
export interface Menu {
  label: string;
  mnemonic: string;
  items: MenuEntry[];
}
export type MenuModel = Menu[];

export interface MenubarProps {
  menus: MenuModel;
  onMenuOpen?: (label: string) => void;
  onOpenChange?: (open: boolean) => void;
}

export function Menubar(_props: MenubarProps) {
  return <div className="menubar" />;
}

// What the File, Edit and Help menus show and run; rebuilt on every render of the page.
export interface MainMenuInput {
  hasTrack: boolean;
  recentFiles: string[];
  updatesConfigured: boolean;
  openFiles: () => void;
  openRecentFile: (path: string) => void;
  clearRecentList: () => void;
  closeTrack: () => void;
  shareCorrections: () => void;
  importCorrections: () => void;
  quitProgram: () => void;
  openFind: () => void;
  openPreferences: () => void;
  openUsersGuide: () => void;
  openShortcuts: () => void;
  checkForUpdates: () => void;
  openAbout: () => void;
}

export function buildMenuModel(_input: MainMenuInput): MenuModel {
  return [];
}

// What the window-wide key handler reads and runs.
export interface GlobalKeysInput {
  isModalOpen: boolean;
  hasTrack: boolean;
  seekBackwardSec: number;
  seekForwardSec: number;
  quitProgram: () => void;
  openFiles: () => void;
  closeTrack: () => void;
  openFind: () => void;
  openPreferences: () => void;
  togglePlay: () => void;
  seekRelative: (deltaSeconds: number) => void;
  startCapturingNote: () => void;
}

export function useGlobalKeys(_input: GlobalKeysInput): void {}

// Where "Previous Chapter" seeks to from the given position.
export function previousChapterTarget(_chapters: Chapter[], _currentTime: number): number {
  return 0;
}

// Where "Next Chapter" seeks to, or null when it stays.
export function nextChapterTarget(_chapters: Chapter[], _currentTime: number): number | null {
  return null;
}
