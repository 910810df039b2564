// WebKitGTK binds no key to undo or redo in a text field (its embedder is expected to), so the
// page binds the keys its Edit menu shows; this can go once every web view does it itself.

import type { KeyDown } from "./globalKeys";

export type EditingKeyCommand = "undo" | "redo";

// Ctrl+Z undoes; Ctrl+Y and Ctrl+Shift+Z redo; only in a text field and not on a Mac, whose
// web view has its own Cmd keys.
export function editingKeyCommand(e: KeyDown, isMac: boolean, inTextField: boolean): EditingKeyCommand | null {
  if (isMac || !inTextField || !e.ctrlKey || e.altKey || e.metaKey) return null;
  const key = e.key.toLowerCase();
  if (key === "z") return e.shiftKey ? "redo" : "undo";
  if (key === "y") return "redo";
  return null;
}
