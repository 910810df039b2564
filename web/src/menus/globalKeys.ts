// The main page's window-wide keys: which action a key-down asks for, as a pure rule, and the
// hook that binds it to the window.

import { useEffect, useRef } from "react";
import { isMac } from "../lib/platform";
import { isTextField } from "../lib/textField";
import { modalShown } from "../lib/ModalFrame";
import { runEditCommand } from "./editCommands";
import { editingKeyCommand } from "./editingKeys";

export type GlobalKeyAction =
  | { kind: "quit" }
  | { kind: "open" }
  | { kind: "close" }
  | { kind: "find" }
  | { kind: "preferences" }
  | { kind: "togglePlay" }
  | { kind: "seekRelative"; seconds: number }
  | { kind: "startNote" };

export interface KeyDown {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export interface GlobalKeyContext {
  isMac: boolean;
  isModalOpen: boolean; // a dialog that holds back every key but Ctrl+Q
  dialogShown: boolean; // any dialog on the page's overlay, those that let keys through included
  hasTrack: boolean; // a book is current
  inTextField: boolean; // the focus is in an INPUT, TEXTAREA or SELECT
  seekBackwardSec: number;
  seekForwardSec: number;
}

// What still acts behind a dialog that leaves the page's keys live (the notes' Export): playing
// and seeking. Closing, opening or changing the book, or opening a field or another dialog,
// would change what the dialog shows or open something behind it that cannot take the focus.
const ACTS_BEHIND_A_DIALOG: ReadonlySet<GlobalKeyAction["kind"]> = new Set(["togglePlay", "seekRelative"]);

// The action for a key, or null when the key is left to the page (its default not cancelled).
// Every action returned has its key's default cancelled.
export function globalKeyAction(e: KeyDown, ctx: GlobalKeyContext): GlobalKeyAction | null {
  // Ctrl+Alt is what AltGr produces, so a character typed with it never quits.
  if (!ctx.isMac && e.ctrlKey && !e.altKey && e.key.toLowerCase() === "q") return { kind: "quit" };
  if (ctx.isModalOpen) return null;
  const action = pageKeyAction(e, ctx);
  return action !== null && ctx.dialogShown && !ACTS_BEHIND_A_DIALOG.has(action.kind) ? null : action;
}

function pageKeyAction(e: KeyDown, ctx: GlobalKeyContext): GlobalKeyAction | null {
  const mod = e.ctrlKey || e.metaKey;
  // "o" and "w" compare exactly: with Shift or Caps Lock (value "O") nothing happens.
  if (mod && e.key === "o") return { kind: "open" };
  if (mod && e.key === "w") return { kind: "close" };
  if (mod && e.key.toLowerCase() === "f") return { kind: "find" };
  if (mod && e.key === ",") return { kind: "preferences" };

  if (ctx.inTextField) return null;
  // Physical keys, whatever the layout and the modifiers.
  if (e.code === "Space") return { kind: "togglePlay" };
  if (e.code === "ArrowLeft") return { kind: "seekRelative", seconds: -ctx.seekBackwardSec };
  if (e.code === "ArrowRight") return { kind: "seekRelative", seconds: ctx.seekForwardSec };
  if (e.key === "/" && ctx.hasTrack) return { kind: "startNote" };
  return null;
}

// What the window-wide key handler reads and runs, as of the page's latest render.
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

export function runGlobalKeyAction(action: GlobalKeyAction, input: GlobalKeysInput): void {
  switch (action.kind) {
    case "quit":
      return input.quitProgram();
    case "open":
      return input.openFiles();
    case "close":
      return input.closeTrack();
    case "find":
      return input.openFind();
    case "preferences":
      return input.openPreferences();
    case "togglePlay":
      return input.togglePlay();
    case "seekRelative":
      return input.seekRelative(action.seconds);
    case "startNote":
      return input.startCapturingNote();
  }
}

// Binds the keys to the window in the ordinary bubbling order, after the menu bar's capture
// listener has taken the keys it uses. The listener is registered once and reads the input of
// the latest render.
export function useGlobalKeys(input: GlobalKeysInput): void {
  const latest = useRef(input);
  latest.current = input;
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const i = latest.current;
      const inTextField = isTextField(document.activeElement);
      // In any text field, dialogs included, as the web view's own keys would be.
      const editing = editingKeyCommand(e, isMac, inTextField);
      if (editing !== null) {
        e.preventDefault();
        runEditCommand(editing)();
        return;
      }
      const action = globalKeyAction(e, {
        isMac,
        isModalOpen: i.isModalOpen,
        // Read from the page, so a dialog no flag names is covered too.
        dialogShown: modalShown(),
        hasTrack: i.hasTrack,
        inTextField,
        seekBackwardSec: i.seekBackwardSec,
        seekForwardSec: i.seekForwardSec,
      });
      if (action === null) return;
      e.preventDefault();
      runGlobalKeyAction(action, i);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
