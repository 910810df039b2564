// The update flow inside the real page shell: the real update logic, banner, progress dialog
// and messages, with the native side faked and the other panels stood in.
import { StrictMode } from "react";
import { act, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent, Update } from "../bridge";
import { setupUser } from "../lib/testing";
import { DEFAULT_PREFERENCES } from "../lib/types";
import { fake } from "./testBridge";
import { panelProps, resetPanels } from "./testPanels";
import { App } from "./App";

const checkForUpdate = vi.hoisted(() => vi.fn());
vi.mock("../bridge", async () => ({ ...(await import("./testBridge")).bridgeMock, checkForUpdate }));
vi.mock("../transport", async (original) => ({ ...(await original<object>()), ...(await import("./testPanels")).transportMock }));
vi.mock("../notes", async (original) => ({ ...(await original<object>()), ...(await import("./testPanels")).notesMock }));
vi.mock("../dialogs", async (original) => ({ ...(await original<object>()), ...(await import("./testPanels")).dialogsMock }));
vi.mock("../menus", async (original) => ({ ...(await original<object>()), ...(await import("./testPanels")).menusMock }));

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await act(async () => {});
}

let progress: (event: DownloadEvent) => void;
let update: Update;
let user: ReturnType<typeof setupUser>;

beforeEach(() => {
  user = setupUser();
  fake.reset();
  resetPanels();
  vi.spyOn(console, "error").mockImplementation(() => {});
  fake.commands = {
    get_app_preferences: () => ({ ...DEFAULT_PREFERENCES, check_for_updates: false }),
    get_recent_files: () => [],
    set_track_menu_enabled: () => null,
    updates_configured: () => true,
    pause_audio: () => null,
  };
  update = {
    rid: 1,
    version: "v1.2.3",
    currentVersion: "0.0.8",
    body: "Faster seeking.",
    date: null,
    downloadAndInstall: vi.fn((onEvent?: (event: DownloadEvent) => void) => {
      progress = onEvent!;
      return new Promise<void>(() => {});
    }),
  };
  checkForUpdate.mockResolvedValue(update);
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function appWithUpdateFound(): Promise<void> {
  render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  await settle();
  await act(async () => fake.send("menu_check_updates"));
  await settle();
}

describe("update flow in the page", () => {
  it("a check on request shows the details; the banner offers the update", async () => {
    await appWithUpdateFound();
    const details = screen.getByRole("dialog");
    expect(within(details).getByRole("heading").textContent).toBe("Version 1.2.3 is available");
    await user.click(within(details).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("status").textContent).toContain("(version 1.2.3)");
  });

  it("\"Update now\" while a correction is being written asks to finish it and downloads nothing", async () => {
    await appWithUpdateFound();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await act(async () => panelProps.NotesPanel.onStartCapturingNote());
    await user.click(screen.getByRole("button", { name: "Update now" }));
    expect(within(screen.getByRole("dialog")).getByRole("heading").textContent).toBe("Finish your Correction first");
    expect(update.downloadAndInstall).not.toHaveBeenCalled();

    await user.click(screen.getByRole("button", { name: "OK" }));
    await act(async () => panelProps.NotesPanel.onCancelCapturingNote());
    await user.click(screen.getByRole("button", { name: "Update now" }));
    await settle();
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(fake.callsOf("pause_audio").length).toBeGreaterThan(0);
    expect(screen.queryByRole("status")).toBeNull(); // the banner gives way to the progress
    expect(within(screen.getByRole("dialog")).getByRole("heading").textContent).toBe("Updating to version 1.2.3");
    act(() => progress({ event: "Started", data: { contentLength: 200 } }));
    act(() => progress({ event: "Progress", data: { chunkLength: 50 } }));
    expect(document.querySelector(".update-progress-pct")!.textContent).toBe("25%");
  });

  it("the details' \"Update now\" hides the message and starts the installation", async () => {
    await appWithUpdateFound();
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Update now" }));
    await settle();
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(screen.getByText("Downloading the update…")).toBeTruthy();
  });
});
