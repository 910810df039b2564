import { describe, expect, it, vi } from "vitest";

const registrations: { resolve: (stop: () => void) => void; handler: (e: { payload: unknown }) => void }[] = [];
vi.mock("../bridge", () => ({
  listen: (_event: string, handler: (e: { payload: unknown }) => void) =>
    new Promise<() => void>((resolve) => registrations.push({ resolve, handler })),
}));

import { listenUntilStopped } from "./events";

describe("listenUntilStopped", () => {
  it("hands payloads on, and a stop that comes before the registration still removes it", async () => {
    const seen: unknown[] = [];
    const stopEarly = listenUntilStopped<string>("e", (p) => seen.push(p), "failed:");
    const stopLate = listenUntilStopped<string>("e", (p) => seen.push(p), "failed:");
    const unlistenEarly = vi.fn();
    const unlistenLate = vi.fn();
    stopEarly();
    registrations[0].resolve(unlistenEarly);
    registrations[1].resolve(unlistenLate);
    await Promise.resolve();
    expect(unlistenEarly).toHaveBeenCalledTimes(1);
    expect(unlistenLate).not.toHaveBeenCalled();
    registrations[1].handler({ payload: "mocha" });
    expect(seen).toEqual(["mocha"]);
    stopLate();
    expect(unlistenLate).toHaveBeenCalledTimes(1);
  });
});
