// The update logic as the main page uses it: its answers shown as messages, "Update now" held
// back while a correction is being written.
import type { MessageSpec } from "../lib/types";
import { useLatestAction } from "../lib/useLatestAction";
import {
  checkFailedMessage,
  finishCorrectionFirstMessage,
  installFailedMessage,
  upToDateMessage,
  updateAvailableMessage,
} from "./messages";
import { useUpdater, type Updater } from "./useUpdater";

export interface UpdateFlow {
  updater: Updater;
  checkForUpdates: (manual: boolean) => void;
  updateNow: () => void;
  showUpdateDetails: () => void;
}

export function useUpdateFlow(isCapturingNote: boolean, showMessage: (message: MessageSpec | null) => void): UpdateFlow {
  const showUpdateAvailable = (version: string, notesText: string | null | undefined) =>
    showMessage(updateAvailableMessage(version, notesText, updater.currentVersion, updateNow));

  const updater = useUpdater({
    upToDate: (version) => showMessage(upToDateMessage(version)),
    found: (update) => showUpdateAvailable(update.version, update.body),
    checkFailed: (error) => showMessage(checkFailedMessage(error)),
    installFailed: (error) => showMessage(installFailedMessage(error)),
  });

  const updateNow = useLatestAction(() => {
    if (isCapturingNote) {
      showMessage(finishCorrectionFirstMessage());
      return;
    }
    showMessage(null);
    updater.installUpdate();
  });

  const showUpdateDetails = useLatestAction(() => {
    const available = updater.available;
    if (available) showUpdateAvailable(available.version, available.body);
  });

  const checkForUpdates = useLatestAction((manual: boolean) => updater.checkForUpdates(manual));

  return { updater, checkForUpdates, updateNow, showUpdateDetails };
}
