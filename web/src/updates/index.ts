// Public face of the update flow.
import "./updates.css";
export { useUpdater, UPDATE_CHECK_TIMEOUT_MS } from "./useUpdater";
export type { UpdateHandle, UpdatePhase, UpdaterCallbacks, Updater } from "./useUpdater";
export { UpdateBanner } from "./UpdateBanner";
export type { UpdateBannerProps } from "./UpdateBanner";
export { UpdateProgressDialog, updatePercentage } from "./UpdateProgressDialog";
export type { UpdateProgressDialogProps } from "./UpdateProgressDialog";
export {
  updateAvailableMessage,
  upToDateMessage,
  checkFailedMessage,
  installFailedMessage,
  finishCorrectionFirstMessage,
} from "./messages";
export { useUpdateFlow, type UpdateFlow } from "./useUpdateFlow";
