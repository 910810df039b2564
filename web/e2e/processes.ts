// The processes of this machine as Linux's /proc shows them: who started whom, whether one still
// runs, its CPU time and its memory. The harness ends a program's whole tree with these; the
// benchmarks measure that tree.
import { readdirSync, readFileSync, readlinkSync } from "node:fs";

export interface ProcInfo {
  pid: number;
  ppid: number;
  name: string;
  state: string;
  ticks: number; // user + system time, clock ticks
}

export const CLOCK_TICKS_PER_S = 100; // USER_HZ on Linux

/** A process's or a thread's stat file (/proc/PID/stat or /proc/PID/task/TID/stat). */
export function readStat(path: string): Omit<ProcInfo, "pid"> {
  // "pid (name) state ppid ...": the name may hold spaces and brackets, so split after the last ")".
  const stat = readFileSync(path, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
  return { ppid: Number(fields[1]), name, state: fields[0], ticks: Number(fields[11]) + Number(fields[12]) };
}

export function readProc(pid: number): ProcInfo | null {
  try {
    return { pid, ...readStat(`/proc/${pid}/stat`) };
  } catch {
    return null; // ended meanwhile
  }
}

function allProcs(): ProcInfo[] {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .map((name) => readProc(Number(name)))
    .filter((p): p is ProcInfo => p !== null);
}

/** The processes the given one started. */
export function childrenOf(pid: number): number[] {
  return allProcs()
    .filter((p) => p.ppid === pid)
    .map((p) => p.pid);
}

/** The given processes and all they started, as far as they still run. */
export function withDescendants(pids: number[]): number[] {
  const procs = allProcs();
  const all = [...pids];
  for (let i = 0; i < all.length; i++) {
    for (const p of procs) if (p.ppid === all[i]) all.push(p.pid);
  }
  return all;
}

export function isRunning(pid: number): boolean {
  // A zombie has ended; only its parent has not collected it yet.
  const p = readProc(pid);
  return p !== null && p.state !== "Z";
}

/** Waits until none of the processes runs; false when some still run after `timeoutMs`. */
export async function waitUntilEnded(pids: number[], timeoutMs: number): Promise<boolean> {
  const deadline = Date.now() + timeoutMs;
  while (pids.some(isRunning)) {
    if (Date.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

// Gives the processes a few seconds to end by themselves, then ends those still running.
export async function endProcesses(pids: number[]): Promise<void> {
  if (await waitUntilEnded(pids, 5000)) return;
  for (const pid of pids) if (isRunning(pid)) process.kill(pid, "SIGKILL");
}

/** CPU time of the given processes now, by process id. */
export type CpuSample = Map<number, ProcInfo>;

export function sampleCpu(pids: number[]): CpuSample {
  const out: CpuSample = new Map();
  for (const pid of pids) {
    const p = readProc(pid);
    if (p) out.set(pid, p);
  }
  return out;
}

/** Percent of one core per process over `ms`, from two samples of the same processes. */
export function cpuPercents(before: CpuSample, after: CpuSample, ms: number): { name: string; percent: number }[] {
  return [...after.values()].map((p) => ({
    name: p.name,
    percent: ((p.ticks - (before.get(p.pid)?.ticks ?? 0)) / CLOCK_TICKS_PER_S / (ms / 1000)) * 100,
  }));
}

/**
 * A process's memory in KiB: its proportional set size (its private pages plus its share of the
 * pages it shares with others, so the figures of several processes add up without counting a
 * shared library twice) and the file-backed part of it (code, mapped files); and its anonymous
 * pages (heaps, stacks), its private memory. A shared page's share moves with whatever else maps
 * it (other WebKit processes on the machine), so PSS moves from run to run; the anonymous pages
 * are the process's own and do not. Null once the process has ended.
 */
export function memoryKiB(pid: number): { pss: number; pssFile: number; anonymous: number } | null {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    // Lines such as "Pss_Anon:   1234 kB".
    const field = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB$`, "m").exec(rollup)?.[1] ?? 0);
    return { pss: field("Pss"), pssFile: field("Pss_File"), anonymous: field("Anonymous") };
  } catch {
    return null;
  }
}

/** Whether the process has the file at `path` open (a lock file it waits on, say). */
export function hasOpen(pid: number, path: string): boolean {
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`) === path;
      } catch {
        return false; // closed meanwhile
      }
    });
  } catch {
    return false; // ended meanwhile
  }
}
