// Public face of the update flow.
export {
  useUpdater,
  UpdateBanner,
  UpdateProgressDialog,
  updateAvailableMessage,
  upToDateMessage,
  checkFailedMessage,
  installFailedMessage,
  finishCorrectionFirstMessage,
} from "./placeholders";
export type { UpdateHandle, UpdatePhase, UpdaterCallbacks, Updater } from "./placeholders";
