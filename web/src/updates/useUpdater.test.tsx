import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent, Update } from "../bridge";
import { useUpdater, type UpdaterCallbacks } from "./useUpdater";

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  checkForUpdate: vi.fn(),
  getVersion: vi.fn(),
  relaunch: vi.fn(),
}));
vi.mock("../bridge", () => bridge);

// Answers of the native commands the hook calls through `api`.
let commands: Record<string, () => Promise<unknown>>;

function makeUpdate(version = "v1.2.3", body: string | null = "Faster seeking.") {
  let emit: (event: DownloadEvent) => void = () => {};
  let finish: (outcome: { error?: string }) => void = () => {};
  const update: Update = {
    rid: 1,
    version,
    currentVersion: "0.0.8",
    body,
    date: null,
    downloadAndInstall: vi.fn((onEvent?: (event: DownloadEvent) => void) => {
      emit = onEvent ?? (() => {});
      return new Promise<void>((resolve, reject) => {
        finish = ({ error }) => (error === undefined ? resolve() : reject(error));
      });
    }),
  };
  return { update, emit: (e: DownloadEvent) => emit(e), finish: (o: { error?: string } = {}) => finish(o) };
}

function callbacks(): UpdaterCallbacks & { [K in keyof UpdaterCallbacks]: ReturnType<typeof vi.fn> } {
  return { upToDate: vi.fn(), found: vi.fn(), checkFailed: vi.fn(), installFailed: vi.fn() };
}

async function mounted(cbs = callbacks()) {
  const hook = renderHook(() => useUpdater(cbs));
  await waitFor(() => expect(hook.result.current.currentVersion).toBe("0.0.8"));
  return { ...hook, cbs };
}

async function check(result: { current: ReturnType<typeof useUpdater> }, manual: boolean) {
  await act(async () => {
    result.current.checkForUpdates(manual);
    await new Promise((r) => setTimeout(r, 0));
  });
}

beforeEach(() => {
  commands = {
    updates_configured: () => Promise.resolve(true),
    pause_audio: () => Promise.resolve(null),
  };
  bridge.invoke.mockImplementation((cmd: string) => (commands[cmd] ?? (() => Promise.resolve(null)))());
  bridge.getVersion.mockResolvedValue("0.0.8");
  bridge.checkForUpdate.mockResolvedValue(null);
  bridge.relaunch.mockResolvedValue(undefined);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe("start", () => {
  it("reads whether updates are configured and the running version", async () => {
    const { result } = await mounted();
    await waitFor(() => expect(result.current.configured).toBe(true));
    expect(result.current.phase).toEqual({ kind: "idle" });
    expect(result.current.available).toBeNull();
  });

  it("takes a failed configuration answer as not configured", async () => {
    commands.updates_configured = () => Promise.reject("no");
    const { result } = await mounted();
    expect(result.current.configured).toBe(false);
  });
});

describe("checkForUpdates", () => {
  const failure = "Could not fetch the update manifest from https://u/updates/latest.json: Timeout was reached";
  type Outcome = "found" | "none" | "error";
  const table: { manual: boolean; outcome: Outcome; shown: keyof UpdaterCallbacks | null }[] = [
    { manual: true, outcome: "found", shown: "found" },
    { manual: true, outcome: "none", shown: "upToDate" },
    { manual: true, outcome: "error", shown: "checkFailed" },
    { manual: false, outcome: "found", shown: null },
    { manual: false, outcome: "none", shown: null },
    { manual: false, outcome: "error", shown: null },
  ];
  it.each(table)("manual $manual, $outcome: shows $shown", async ({ manual, outcome, shown }) => {
    const { update } = makeUpdate();
    if (outcome === "found") bridge.checkForUpdate.mockResolvedValue(update);
    if (outcome === "error") bridge.checkForUpdate.mockRejectedValue(failure);
    const { result, cbs } = await mounted();
    bridge.getVersion.mockResolvedValue("0.0.9-local");
    await check(result, manual);

    expect(bridge.checkForUpdate).toHaveBeenCalledWith({ timeout: 30000 });
    const called = (Object.keys(cbs) as (keyof UpdaterCallbacks)[]).filter((k) => cbs[k].mock.calls.length > 0);
    expect(called).toEqual(shown ? [shown] : []);
    if (shown === "found") expect(cbs.found).toHaveBeenCalledWith(update);
    if (shown === "upToDate") expect(cbs.upToDate).toHaveBeenCalledWith("0.0.9-local"); // read again
    if (shown === "checkFailed") expect(cbs.checkFailed).toHaveBeenCalledWith(failure);
    expect(result.current.available).toBe(outcome === "found" ? update : null);
    if (outcome === "error") expect(console.error).toHaveBeenCalledWith("Update check failed:", failure);
  });

  it("tells an empty version when it cannot be read again", async () => {
    const { result, cbs } = await mounted();
    bridge.getVersion.mockRejectedValue("gone");
    await check(result, true);
    expect(cbs.upToDate).toHaveBeenCalledWith("");
  });

  it("does nothing, even on request, while updates are not configured or that cannot be told", async () => {
    for (const answer of [() => Promise.resolve(false), () => Promise.reject("failed")]) {
      commands.updates_configured = answer;
      const { result, cbs, unmount } = await mounted();
      await check(result, true);
      expect(bridge.checkForUpdate).not.toHaveBeenCalled();
      expect(Object.values(cbs).every((f) => f.mock.calls.length === 0)).toBe(true);
      unmount();
    }
  });

  it("asks once whether updates are configured, however many checks follow", async () => {
    const { result } = await mounted();
    await check(result, false);
    await check(result, true);
    expect(bridge.checkForUpdate).toHaveBeenCalledTimes(2);
    expect(bridge.invoke.mock.calls.filter(([cmd]) => cmd === "updates_configured")).toHaveLength(1);
  });

  it("starts no second check while one is running", async () => {
    let answer: (u: Update | null) => void = () => {};
    bridge.checkForUpdate.mockImplementation(() => new Promise((r) => (answer = r)));
    const { result, cbs } = await mounted();
    await check(result, false);
    await check(result, true);
    expect(bridge.checkForUpdate).toHaveBeenCalledTimes(1);
    await act(async () => answer(null));
    expect(cbs.upToDate).not.toHaveBeenCalled(); // the running check was the quiet one
    await check(result, true);
    expect(bridge.checkForUpdate).toHaveBeenCalledTimes(2);
  });

  it("keeps the update found when a later check finds none", async () => {
    const { update } = makeUpdate();
    bridge.checkForUpdate.mockResolvedValueOnce(update).mockResolvedValueOnce(null);
    const { result } = await mounted();
    await check(result, false);
    await check(result, false);
    expect(result.current.available).toBe(update);
  });
});

describe("Later", () => {
  it("hides the update until the next check that finds one", async () => {
    const { update } = makeUpdate();
    bridge.checkForUpdate.mockResolvedValue(update);
    const { result } = await mounted();
    await check(result, false);
    act(() => result.current.dismiss());
    expect(result.current.dismissed).toBe(true);
    bridge.checkForUpdate.mockResolvedValueOnce(null);
    await check(result, false);
    expect(result.current.dismissed).toBe(true);
    await check(result, false);
    expect(result.current.dismissed).toBe(false);
  });
});

describe("installUpdate", () => {
  async function withUpdate() {
    const made = makeUpdate();
    bridge.checkForUpdate.mockResolvedValue(made.update);
    const hook = await mounted();
    await check(hook.result, false);
    return { ...hook, ...made };
  }

  it("pauses, follows the download's events, then restarts", async () => {
    const { result, update, emit, finish } = await withUpdate();
    await act(async () => result.current.installUpdate());
    expect(bridge.invoke).toHaveBeenCalledWith("pause_audio", {});
    expect(result.current.phase).toEqual({ kind: "downloading", downloaded: 0, total: null });
    act(() => emit({ event: "Started", data: { contentLength: 1000 } }));
    expect(result.current.phase).toEqual({ kind: "downloading", downloaded: 0, total: 1000 });
    act(() => emit({ event: "Progress", data: { chunkLength: 300 } }));
    act(() => emit({ event: "Progress", data: { chunkLength: 450 } }));
    expect(result.current.phase).toEqual({ kind: "downloading", downloaded: 750, total: 1000 });
    act(() => emit({ event: "Finished" }));
    expect(result.current.phase).toEqual({ kind: "installing" });
    expect(bridge.relaunch).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(result.current.phase).toEqual({ kind: "installing" });
    expect(bridge.relaunch).toHaveBeenCalledTimes(1);
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(1);
  });

  it("goes on when the pause fails, and keeps an unknown length unknown", async () => {
    commands.pause_audio = () => Promise.reject("No audio track loaded");
    const { result, emit } = await withUpdate();
    await act(async () => result.current.installUpdate());
    act(() => emit({ event: "Started", data: { contentLength: null } }));
    act(() => emit({ event: "Progress", data: { chunkLength: 10 } }));
    expect(result.current.phase).toEqual({ kind: "downloading", downloaded: 10, total: null });
  });

  it("returns to idle with the update kept and tells the failure", async () => {
    const { result, cbs, finish, update } = await withUpdate();
    await act(async () => result.current.installUpdate());
    const error = "The update's signature does not match the downloaded file.";
    await act(async () => finish({ error }));
    expect(result.current.phase).toEqual({ kind: "idle" });
    expect(result.current.available).toBe(update);
    expect(cbs.installFailed).toHaveBeenCalledWith(error);
    expect(console.error).toHaveBeenCalledWith("Update install failed:", error);
    expect(bridge.relaunch).not.toHaveBeenCalled();
  });

  it("tells a failed restart as a failed installation", async () => {
    bridge.relaunch.mockRejectedValue("Command plugin:process|restart not allowed by ACL");
    const { result, cbs, finish } = await withUpdate();
    await act(async () => result.current.installUpdate());
    await act(async () => finish());
    expect(result.current.phase).toEqual({ kind: "idle" });
    expect(cbs.installFailed).toHaveBeenCalledWith("Command plugin:process|restart not allowed by ACL");
  });

  it("does nothing without an update, or while one is under way", async () => {
    const bare = await mounted();
    await act(async () => bare.result.current.installUpdate());
    expect(bridge.invoke).not.toHaveBeenCalledWith("pause_audio", {});
    bare.unmount();

    const { result, update } = await withUpdate();
    await act(async () => {
      result.current.installUpdate();
      result.current.installUpdate(); // a second press in the same render
    });
    await act(async () => result.current.installUpdate());
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(1);
  });
});
