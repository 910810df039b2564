// The update logic of the main page: whether updates are configured, the update found, the
// banner's "Later", and the installation's progress. App supplies the messages.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { checkForUpdate, getVersion, relaunch, type Update } from "../bridge";
import { api } from "../lib/api";
import { errorText } from "../lib/errorText";

export type UpdateHandle = Update;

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

export const UPDATE_CHECK_TIMEOUT_MS = 30000;

const IDLE: UpdatePhase = { kind: "idle" };
const INSTALLING: UpdatePhase = { kind: "installing" };

export function useUpdater(callbacks: UpdaterCallbacks): Updater {
  const [configured, setConfigured] = useState(false);
  const [available, setAvailableState] = useState<UpdateHandle | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [phase, setPhaseState] = useState<UpdatePhase>(IDLE);
  const [currentVersion, setCurrentVersion] = useState("");

  const checking = useRef(false);
  // Whether updates are configured is asked once, at the start; a check waits for that answer.
  const configuredAnswer = useRef<Promise<boolean> | null>(null);
  const latest = useRef(callbacks);
  useLayoutEffect(() => {
    latest.current = callbacks;
  });
  // Mirrors of the state, so two presses in one render cannot both start an installation.
  const availableRef = useRef<UpdateHandle | null>(null);
  const phaseRef = useRef<UpdatePhase>(IDLE);
  const setAvailable = (update: UpdateHandle) => {
    availableRef.current = update;
    setAvailableState(update);
  };
  const setPhase = (next: UpdatePhase) => {
    phaseRef.current = next;
    setPhaseState(next);
  };

  useEffect(() => {
    let active = true;
    configuredAnswer.current ??= api.updatesConfigured().then(
      (answer) => answer === true,
      () => false,
    );
    void configuredAnswer.current.then((answer) => active && setConfigured(answer));
    getVersion().then(
      (version) => active && setCurrentVersion(version),
      () => {},
    );
    return () => {
      active = false;
    };
  }, []);

  const checkForUpdates = useCallback(async (manual: boolean) => {
    if (checking.current) return;
    if (!(await configuredAnswer.current)) return;
    checking.current = true;
    try {
      const update = await checkForUpdate({ timeout: UPDATE_CHECK_TIMEOUT_MS });
      if (update) {
        setAvailable(update);
        setDismissed(false);
        if (manual) latest.current.found(update);
      } else if (manual) {
        const version = await getVersion().catch(() => "");
        latest.current.upToDate(version);
      }
    } catch (e) {
      console.error("Update check failed:", e);
      if (manual) latest.current.checkFailed(errorText(e));
    } finally {
      checking.current = false;
    }
  }, []);

  const installUpdate = useCallback(async () => {
    const update = availableRef.current;
    if (!update || phaseRef.current.kind !== "idle") return;
    phaseRef.current = { kind: "downloading", downloaded: 0, total: null };
    try {
      await api.pauseAudio();
    } catch {
      // The position is recorded by the native side when it can; the update goes on.
    }
    setPhase({ kind: "downloading", downloaded: 0, total: null });
    let downloaded = 0;
    let total: number | null = null;
    try {
      await update.downloadAndInstall((event) => {
        if (event.event === "Started") {
          total = event.data?.contentLength ?? null;
          setPhase({ kind: "downloading", downloaded: 0, total });
        } else if (event.event === "Progress") {
          downloaded += event.data.chunkLength;
          setPhase({ kind: "downloading", downloaded, total });
        } else if (event.event === "Finished") {
          setPhase(INSTALLING);
        }
      });
      setPhase(INSTALLING);
      await relaunch();
    } catch (e) {
      console.error("Update install failed:", e);
      setPhase(IDLE);
      latest.current.installFailed(errorText(e));
    }
  }, []);

  const dismiss = useCallback(() => setDismissed(true), []);

  return {
    configured,
    available,
    dismissed,
    phase,
    currentVersion,
    checkForUpdates: (manual) => void checkForUpdates(manual),
    installUpdate: () => void installUpdate(),
    dismiss,
  };
}
