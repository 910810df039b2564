// The often-changing part of the playback status, the position and the levels, kept outside
// React state: a status answer (40 a second while playing) re-renders only the components
// that read it, each only when what it reads has changed.
import { useSyncExternalStore } from "react";
import type { AudioLevels } from "./types";

export interface LiveReading {
  time: number; // seconds
  levels: AudioLevels | null;
}

export class LivePlayback {
  private current: LiveReading = { time: 0, levels: null };
  private readonly listeners = new Set<() => void>();

  get reading(): LiveReading {
    return this.current;
  }

  get time(): number {
    return this.current.time;
  }

  get levels(): AudioLevels | null {
    return this.current.levels;
  }

  set(change: Partial<LiveReading>): void {
    const next = { ...this.current, ...change };
    if (next.time === this.current.time && next.levels === this.current.levels) return;
    this.current = next;
    for (const listener of [...this.listeners]) listener();
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
}

// What `select` takes from the reading; the component renders again only when that changes
// (compared with Object.is, so `select` answers a number, a flag or a part of the reading, never
// a new object).
export function useLive<T>(live: LivePlayback, select: (reading: LiveReading) => T): T {
  return useSyncExternalStore(live.subscribe, () => select(live.reading));
}
