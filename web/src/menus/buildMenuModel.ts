// The main page's menus File, Edit and Help, built anew on every render of the page shell so that
// labels and enabled states follow its state (on a Mac the shell draws no bar and builds none). The shortcut texts are shown only: the page's key
// handler and the web view's own editing keys do the work.

import { fileNameOf } from "../lib/fileNames";
import { pasteFromClipboard, runEditCommand } from "./editCommands";
import type { MenuEntry, MenuModel } from "./menuModel";

export interface MainMenuInput {
  hasTrack: boolean; // a book is current
  recentFiles: string[]; // newest first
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

const SEPARATOR: MenuEntry = { type: "separator" };

function recentEntries(input: MainMenuInput): MenuEntry[] {
  if (input.recentFiles.length === 0) {
    return [{ type: "item", label: "No Recent Files", disabled: true, onSelect: () => {} }];
  }
  return [
    ...input.recentFiles.map(
      (path): MenuEntry => ({ type: "item", label: fileNameOf(path), onSelect: () => input.openRecentFile(path) }),
    ),
    SEPARATOR,
    { type: "item", label: "Clear Recent", onSelect: input.clearRecentList },
  ];
}

export function buildMenuModel(input: MainMenuInput): MenuModel {
  const noTrack = !input.hasTrack;
  return [
    {
      label: "File",
      mnemonic: "F",
      items: [
        { type: "item", label: "Open…", shortcut: "Ctrl+O", onSelect: input.openFiles },
        { type: "submenu", label: "Open Recent", items: recentEntries(input) },
        SEPARATOR,
        { type: "item", label: "Close", shortcut: "Ctrl+W", disabled: noTrack, onSelect: input.closeTrack },
        SEPARATOR,
        { type: "item", label: "Share Corrections File…", disabled: noTrack, onSelect: input.shareCorrections },
        { type: "item", label: "Import Corrections File…", disabled: noTrack, onSelect: input.importCorrections },
        SEPARATOR,
        { type: "item", label: "Exit", shortcut: "Ctrl+Q", onSelect: input.quitProgram },
      ],
    },
    {
      label: "Edit",
      mnemonic: "E",
      items: [
        { type: "item", label: "Undo", shortcut: "Ctrl+Z", onSelect: runEditCommand("undo") },
        { type: "item", label: "Redo", shortcut: "Ctrl+Y", onSelect: runEditCommand("redo") },
        SEPARATOR,
        { type: "item", label: "Cut", shortcut: "Ctrl+X", onSelect: runEditCommand("cut") },
        { type: "item", label: "Copy", shortcut: "Ctrl+C", onSelect: runEditCommand("copy") },
        { type: "item", label: "Paste", shortcut: "Ctrl+V", onSelect: () => void pasteFromClipboard() },
        { type: "item", label: "Select All", shortcut: "Ctrl+A", onSelect: runEditCommand("selectAll") },
        SEPARATOR,
        { type: "item", label: "Find…", shortcut: "Ctrl+F", disabled: noTrack, onSelect: input.openFind },
        SEPARATOR,
        { type: "item", label: "Preferences…", shortcut: "Ctrl+,", onSelect: input.openPreferences },
      ],
    },
    {
      label: "Help",
      mnemonic: "H",
      items: [
        { type: "item", label: "User's Guide", onSelect: input.openUsersGuide },
        { type: "item", label: "Keyboard Shortcuts", onSelect: input.openShortcuts },
        ...(input.updatesConfigured
          ? [{ type: "item", label: "Check for Updates…", onSelect: input.checkForUpdates } as MenuEntry]
          : []),
        SEPARATOR,
        { type: "item", label: "About Ostrel", onSelect: input.openAbout },
      ],
    },
  ];
}
