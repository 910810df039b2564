// The keyboard shortcuts as the Shortcuts dialog lists them for the user's platform.
import { isMac } from "../lib/platform";

export interface Shortcut {
  action: string;
  keys: string[][]; // alternative combinations, each a list of keys pressed together
}

export interface ShortcutGroup {
  title: string;
  shortcuts: Shortcut[];
}

export function secondsText(n: number): string {
  return `${n} ${n === 1 ? "second" : "seconds"}`;
}

export function shortcutGroups(seekBackSec: number, seekForwardSec: number, mac: boolean = isMac): ShortcutGroup[] {
  const mod = mac ? "⌘" : "Ctrl";
  const app: Shortcut[] = [
    { action: "Preferences", keys: [[mod, ","]] },
    { action: "Quit", keys: mac ? [["⌘", "Q"]] : [["Ctrl", "Q"], ["Alt", "F4"]] },
  ];
  if (!mac) {
    app.push(
      { action: "Open the File menu", keys: [["Alt", "F"]] },
      { action: "Open the Edit menu", keys: [["Alt", "E"]] },
      { action: "Open the Help menu", keys: [["Alt", "H"]] },
    );
  }
  app.push({ action: "Close a window like this one", keys: [["Esc"]] });
  return [
    {
      title: "Listening",
      shortcuts: [
        { action: "Play or pause", keys: [["Space bar"]] },
        { action: `Jump back ${secondsText(seekBackSec)}`, keys: [["←"]] },
        { action: `Jump forward ${secondsText(seekForwardSec)}`, keys: [["→"]] },
        { action: "Go to a particular time (Find)", keys: [[mod, "F"]] },
      ],
    },
    {
      title: "Corrections",
      shortcuts: [
        { action: "Add a Correction", keys: [["/"]] },
        { action: "Save the Correction", keys: [[mod, mac ? "Return" : "Enter"]] },
        { action: "Cancel the Correction", keys: [["Esc"]] },
      ],
    },
    {
      title: "Audiobooks",
      shortcuts: [
        { action: "Open an audiobook", keys: [[mod, "O"]] },
        { action: "Close the audiobook", keys: [[mod, "W"]] },
        // Space on a row still plays or pauses: it never reloads the book or seeks.
        { action: "Move through the audiobooks or chapters of the sidebar", keys: [["↑"], ["↓"], ["Home"], ["End"]] },
        { action: "Open the audiobook or go to the chapter chosen there", keys: [[mac ? "Return" : "Enter"]] },
      ],
    },
    { title: "The app", shortcuts: app },
  ];
}
