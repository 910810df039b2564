// The preferences in use: read once at the page's start (which also starts the quiet update
// check and the first read of the recent list), applied as the page's theme, and saved; a save
// that fails is said.
import { useEffect, useRef, useState } from "react";
import { emit } from "../bridge";
import { api } from "../lib/api";
import { DEFAULT_PREFERENCES, type AppPreferences, type MessageSpec } from "../lib/types";
import { applyTheme } from "../theme";
import { errorMessage } from "../lib/errorText";
import { useLatestAction } from "../lib/useLatestAction";
import { nextTheme } from "./themeRules";

const QUIET_UPDATE_CHECK_DELAY_MS = 5000;

// What the start of the page runs besides reading the preferences.
export interface StartupActions {
  quietUpdateCheck: () => void;
  refreshRecentFiles: () => void;
}

export interface PreferencesFlow {
  preferences: AppPreferences;
  // Where the data files are kept, read at the start; "" while unknown.
  dataFolder: string;
  savePreferences: (prefs: AppPreferences) => void;
  toggleTheme: () => void;
  previewTheme: (theme: string) => void;
  revertTheme: () => void;
}

function emitTheme(theme: string): void {
  emit("theme_changed", theme).catch(() => {});
}

export function usePreferences(
  startup: StartupActions,
  showMessage: (message: MessageSpec) => void,
): PreferencesFlow {
  const [preferences, setPreferences] = useState<AppPreferences>(DEFAULT_PREFERENCES);
  const [dataFolder, setDataFolder] = useState("");
  const startupRef = useRef(startup);
  startupRef.current = startup;

  useEffect(() => {
    let active = true;
    let quietCheck: ReturnType<typeof setTimeout> | undefined;
    api.getAppPreferences().then(
      (prefs) => {
        if (!active) return;
        setPreferences(prefs);
        applyTheme(prefs.theme || "qm");
        if (prefs.check_for_updates) {
          quietCheck = setTimeout(() => startupRef.current.quietUpdateCheck(), QUIET_UPDATE_CHECK_DELAY_MS);
        }
      },
      (e: unknown) => {
        if (active) console.error("Error loading preferences:", e);
      },
    );
    startupRef.current.refreshRecentFiles();
    // Without it the dialog leaves the folder out; nothing else depends on it.
    api.getDataFolder().then(
      (folder) => {
        if (active && typeof folder === "string") setDataFolder(folder);
      },
      () => {},
    );
    return () => {
      active = false;
      clearTimeout(quietCheck);
    };
  }, []);

  useEffect(() => {
    applyTheme(preferences.theme);
  }, [preferences.theme]);

  // Counts the saves, so a failed save's read of what the native side holds is not shown over a
  // change made since.
  const saves = useRef(0);
  const savePreferences = useLatestAction((prefs: AppPreferences) => {
    const save = ++saves.current;
    setPreferences(prefs);
    api.updateAppPreferences(prefs).then(
      () => emitTheme(prefs.theme),
      (e: unknown) => {
        showMessage(errorMessage("Couldn't save preferences", e));
        // What the native side holds now: the new values when only writing them failed (they
        // apply for this run), the old ones when the change was refused.
        api.getAppPreferences().then(
          (held) => {
            if (save === saves.current) setPreferences(held);
          },
          (again: unknown) => console.error("Error loading preferences:", again),
        );
      },
    );
  });

  const toggleTheme = useLatestAction(() =>
    savePreferences({ ...preferences, theme: nextTheme(preferences.theme) }),
  );

  const previewTheme = useLatestAction((theme: string) => {
    applyTheme(theme);
    emitTheme(theme);
  });

  const revertTheme = useLatestAction(() => {
    applyTheme(preferences.theme);
    emitTheme(preferences.theme);
  });

  return { preferences, dataFolder, savePreferences, toggleTheme, previewTheme, revertTheme };
}
