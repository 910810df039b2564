// The Edit menu's commands, run on the element that has the focus (the menu bar never takes it).

// document.execCommand is deprecated but still the web view's only way to edit the focused field.
type ExecCommand = (command: string, showUi?: boolean, value?: string) => boolean;
const exec = (command: string, value?: string): boolean =>
  (document.execCommand as ExecCommand).call(document, command, false, value);

// An action that runs one editing command ("undo", "copy", …); its exception is swallowed.
export function runEditCommand(command: string): () => void {
  return () => {
    try {
      exec(command);
    } catch {
      // the command is simply unavailable here
    }
  };
}

// Reads the clipboard's text (the web view asks the native side, which allows it only to our own
// pages during a user's action) and types it at the focus.
export async function pasteFromClipboard(): Promise<void> {
  try {
    const text = await navigator.clipboard.readText();
    exec("insertText", text);
  } catch (e) {
    console.error("Paste failed (use Ctrl+V):", e);
  }
}
