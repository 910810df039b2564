// Public face of the main page's dialogs.
export { PreferencesDialog, ShortcutsDialog, AboutDialog } from "./placeholders";
export type { PreferencesDialogProps, ShortcutsDialogProps, AboutDialogProps } from "./placeholders";
