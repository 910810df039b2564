// Public face of the main page's dialogs.
import "./dialogs.css";
export { PreferencesDialog } from "./PreferencesDialog";
export type { PreferencesDialogProps } from "./PreferencesDialog";
export { ShortcutsDialog } from "./ShortcutsDialog";
export type { ShortcutsDialogProps } from "./ShortcutsDialog";
export { AboutDialog } from "./AboutDialog";
export type { AboutDialogProps } from "./AboutDialog";
