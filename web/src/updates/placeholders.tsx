// Stand-ins with the update flow's shapes until the real update logic replaces them.
import type { MessageSpec } from "../lib/types";

export interface UpdateHandle {
  version: string;
  body?: string | null;
}

export type UpdatePhase =
  | { kind: "idle" }
  | { kind: "downloading"; downloaded: number; total: number | null }
  | { kind: "installing" };

export interface UpdaterCallbacks {
  upToDate: (version: string) => void;
  found: (update: UpdateHandle) => void;
  checkFailed: (error: string) => void;
  installFailed: (error: string) => void;
}

export interface Updater {
  configured: boolean;
  available: UpdateHandle | null;
  dismissed: boolean;
  phase: UpdatePhase;
  currentVersion: string;
  checkForUpdates: (manual: boolean) => void;
  installUpdate: () => void;
  dismiss: () => void;
}

const IDLE: UpdatePhase = { kind: "idle" };

export function useUpdater(_callbacks: UpdaterCallbacks): Updater {
  return {
    configured: false,
    available: null,
    dismissed: false,
    phase: IDLE,
    currentVersion: "",
    checkForUpdates: () => {},
    installUpdate: () => {},
    dismiss: () => {},
  };
}

export interface UpdateBannerProps {
  update: UpdateHandle;
  onUpdateNow: () => void;
  onShowDetails: () => void;
  onLater: () => void;
}

export function UpdateBanner(_props: UpdateBannerProps) {
  return null;
}

export interface UpdateProgressDialogProps {
  phase: UpdatePhase;
  version: string;
}

export function UpdateProgressDialog(_props: UpdateProgressDialogProps) {
  return null;
}

export function updateAvailableMessage(
  version: string,
  _notes: string | null | undefined,
  _currentVersion: string,
  onUpdateNow: () => void,
): MessageSpec {
  return { title: `Version ${version} is available`, body: null, confirmLabel: "Update now", onConfirm: onUpdateNow };
}

export function upToDateMessage(_version: string): MessageSpec {
  return { title: "You're up to date", body: null };
}

export function checkFailedMessage(_error: string): MessageSpec {
  return { title: "Couldn't check for updates", body: null, warning: true };
}

export function installFailedMessage(_error: string): MessageSpec {
  return { title: "The update didn't finish", body: null, warning: true };
}

export function finishCorrectionFirstMessage(): MessageSpec {
  return { title: "Finish your Correction first", body: null };
}
