import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../bridge";
import { api } from "./api";

vi.mock("../bridge", () => ({ invoke: vi.fn(() => Promise.resolve("answer")) }));

const invokeMock = vi.mocked(invoke);

beforeEach(() => invokeMock.mockClear());

describe("api", () => {
  it("sends includeHeaders false when the export is called with three parameters", async () => {
    await api.exportTrackNotes([], "Book", "tsv");
    expect(invokeMock).toHaveBeenCalledWith("export_track_notes", {
      notes: [],
      trackTitle: "Book",
      format: "tsv",
      includeHeaders: false,
    });
    await api.exportTrackNotes([], "Book", "tsv", true);
    expect(invokeMock.mock.calls[1][1]).toMatchObject({ includeHeaders: true });
  });

  it("loads a track with exactly its three argument keys, in order", async () => {
    await api.loadTrack("/b/a.mp3", 12.5, 0);
    const [cmd, args] = invokeMock.mock.calls[0];
    expect(cmd).toBe("load_track");
    expect(Object.entries(args!)).toEqual([
      ["filePath", "/b/a.mp3"],
      ["startTime", 12.5],
      ["duration", 0],
    ]);
  });

  it("hands back the call's answer and its rejection text unchanged", async () => {
    expect(await api.getRecentFiles()).toBe("answer");
    invokeMock.mockReturnValueOnce(Promise.reject("No audio track loaded"));
    await expect(api.togglePlayback()).rejects.toBe("No audio track loaded");
    expect(invokeMock).toHaveBeenLastCalledWith("toggle_playback", {});
  });
});
