// Stand-ins for the panels in the shell's tests: each records the props it was last given, so
// tests drive the shell through exactly what it hands its panels.
import type { MenuModel } from "../menus";

type Props = Record<string, any>;
export const panelProps: Record<string, Props> = {};
// How often each panel has been rendered.
export const renderCounts: Record<string, number> = {};
export const hookInputs: Record<string, Props> = {};

function recorder(name: string) {
  return function Recorded(props: Props) {
    panelProps[name] = props;
    renderCounts[name] = (renderCounts[name] ?? 0) + 1;
    return <div data-panel={name} />;
  };
}

export function resetPanels(): void {
  for (const k of Object.keys(panelProps)) delete panelProps[k];
  for (const k of Object.keys(renderCounts)) delete renderCounts[k];
  for (const k of Object.keys(hookInputs)) delete hookInputs[k];
}

export const transportMock = {
  PlayerControls: recorder("PlayerControls"),
  Sidebar: recorder("Sidebar"),
  FindBar: recorder("FindBar"),
  VuMeter: recorder("VuMeter"),
};
export const notesMock = { NotesPanel: recorder("NotesPanel") };
export const dialogsMock = {
  PreferencesDialog: recorder("PreferencesDialog"),
  ShortcutsDialog: recorder("ShortcutsDialog"),
  AboutDialog: recorder("AboutDialog"),
};
export const menusMock = {
  Menubar: recorder("Menubar"),
  buildMenuModel: (input: Props): MenuModel => {
    hookInputs.menu = input;
    return [];
  },
  useGlobalKeys: (input: Props) => {
    hookInputs.keys = input;
  },
  previousChapterTarget: () => 0,
  nextChapterTarget: () => null,
};

export const updaterState = {
  configured: true,
  available: null as { version: string; body?: string | null } | null,
  dismissed: false,
  phase: { kind: "idle" } as { kind: string },
  currentVersion: "0.0.8",
  checkForUpdates: (() => {}) as (manual: boolean) => void,
  installUpdate: () => {},
  dismiss: () => {},
};
export const updatesMock = {
  useUpdater: (callbacks: Props) => {
    hookInputs.updater = callbacks;
    return updaterState;
  },
  UpdateBanner: recorder("UpdateBanner"),
  UpdateProgressDialog: recorder("UpdateProgressDialog"),
  updateAvailableMessage: (version: string) => ({ title: `Version ${version} is available`, body: "" }),
  upToDateMessage: () => ({ title: "You're up to date", body: "" }),
  checkFailedMessage: () => ({ title: "Couldn't check for updates", body: "" }),
  installFailedMessage: () => ({ title: "The update didn't finish", body: "" }),
  finishCorrectionFirstMessage: () => ({ title: "Finish your Correction first", body: "" }),
};
