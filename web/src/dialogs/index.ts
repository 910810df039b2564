// Public face of the main page's dialogs, the preferences flow and the theme button's rules.
import "./dialogs.css";
export { PreferencesDialog } from "./PreferencesDialog";
export type { PreferencesDialogProps } from "./PreferencesDialog";
export { ShortcutsDialog } from "./ShortcutsDialog";
export type { ShortcutsDialogProps } from "./ShortcutsDialog";
export { AboutDialog } from "./AboutDialog";
export type { AboutDialogProps } from "./AboutDialog";
export { usePreferences, type PreferencesFlow, type StartupActions } from "./usePreferences";
export { isDarkTheme } from "./themeRules";
export { useAppVersion } from "./useAppVersion";
