// Benchmark, not a test: the VU meter's script work per animation frame while a stereo book
// plays, and the CPU of all the program's processes while it plays with the window shown,
// beside Debian's mpv decoding the same file for the same time, with the time per thread and
// a second window with the web view's compositing turned off (where the time goes); and the
// program's CPU time per animation frame beside two floors from build/bench/shell/bare_window
// under the same display: a copy of the meter animated on every frame (the engine's own cost
// of what the page must draw while playing) and a blank page whose frames do nothing. Run
// under xvfb-run with `npx vitest run --config e2e/vitest.perf.config.ts`; figures are printed
// and written to the build folder.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import {
  BOOK_TITLED,
  REPO,
  TITLED_TITLE,
  find,
  makeSandbox,
  programEnvironment,
  saveFigures,
  sessionPerTest,
  type Program,
  type Sandbox,
} from "./harness";
import { CLOCK_TICKS_PER_S, cpuPercents, endProcesses, readProc, readStat, sampleCpu, withDescendants } from "./processes";
import { openWithButton, startPlaying } from "./steps";

const MIN_FRAMES = 600;
const CPU_WINDOW_MS = 30_000;
const BARE_WINDOW = resolve(process.env.OSTREL_BENCH_BARE_WINDOW ?? join(REPO, "build/bench/shell/bare_window"));

const session = sessionPerTest({ books: true });

const total = (parts: { percent: number }[]) => parts.reduce((a, p) => a + p.percent, 0);
const load = () => `load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} on this machine`;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// Plays the session's titled book, in the session's sandbox or the one given, with this build
// or the one given.
async function playTitledBook(sandbox: Sandbox = session.sandbox, build?: string): Promise<Program> {
  const program = await session.start({ sandbox, program: build, dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)]] });
  await openWithButton(program.driver, TITLED_TITLE);
  await startPlaying(program.driver);
  await find(program.driver, ".vu-dynamic-peak", "the meter showing levels");
  return program;
}

// The frames are timed by the wall clock, so on a busy machine a callback that the scheduler
// interrupts counts the interruption too. The second pass gives the web view's process a
// higher scheduling priority for its measurement (needs root; skipped otherwise).
// The web view's main thread (where the page's scripts run): nanoseconds on a CPU and waiting
// for one, from the scheduler's own accounting.
function schedstat(pid: number): { runNs: number; waitNs: number } {
  const [run, wait] = readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").trim().split(" ").map(Number);
  return { runNs: run, waitNs: wait };
}

async function measureFrames(driver: WebDriver, webProcess: number): Promise<string[]> {
  // Every frame callback of the page is timed (the meter is the page's only user of animation
  // frames). The meter renders inside its frame, and that render also carries any update of
  // the page that was waiting (a status answer just in), so each frame is also sorted by
  // whether the page outside the meter changed during it. Beside it runs a loop whose callback
  // does nothing, timed the same way: the measurement's own floor on this machine.
  // Installed once; each measurement starts with empty records.
  await driver.executeScript(`
    window.__frameWork = [];
    window.__frameTimes = [];
    window.__frameMeterOnly = [];
    window.__idleWork = [];
    if (window.__frameProbe) return;
    window.__frameProbe = true;
    const request = window.requestAnimationFrame.bind(window);
    const meter = document.querySelector('.vu-meter-container');
    const changes = new MutationObserver(() => {});
    changes.observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
    const idle = () => {
      const start = performance.now();
      window.__idleWork.push(performance.now() - start);
      request(idle);
    };
    request(idle);
    window.requestAnimationFrame = (callback) => request((time) => {
      changes.takeRecords();
      const start = performance.now();
      callback(time);
      const work = performance.now() - start;
      const outside = changes.takeRecords().some((r) => !meter.contains(r.target));
      window.__frameWork.push(work);
      window.__frameTimes.push(time);
      window.__frameMeterOnly.push(!outside);
    });
  `);
  const schedBefore = schedstat(webProcess);
  const wallBefore = Date.now();
  await driver.wait(
    async () => (await driver.executeScript<number>("return window.__frameWork.length;")) >= MIN_FRAMES + 60,
    60_000,
    "too few animation frames",
  );
  const { work, times, meterOnly, idle } = await driver.executeScript<{
    work: number[];
    times: number[];
    meterOnly: boolean[];
    idle: number[];
  }>(
    "return { work: window.__frameWork.slice(60), times: window.__frameTimes.slice(60), " +
      "meterOnly: window.__frameMeterOnly.slice(60), idle: window.__idleWork.slice(60) };",
  );
  const schedAfter = schedstat(webProcess);
  const seconds = (Date.now() - wallBefore) / 1000;
  const perSecond = (ns: number) => (ns / 1e6 / seconds).toFixed(0);
  const stats = (values: number[]) => {
    if (values.length === 0) return "none";
    const sorted = [...values].sort((a, b) => a - b);
    const mean = values.reduce((a, b) => a + b, 0) / values.length;
    return (
      `p50 ${percentile(sorted, 50).toFixed(3)} ms, p99 ${percentile(sorted, 99).toFixed(3)} ms, ` +
      `max ${sorted[sorted.length - 1].toFixed(3)} ms, mean ${mean.toFixed(3)} ms`
    );
  };
  const fps = ((times.length - 1) * 1000) / (times[times.length - 1] - times[0]);
  expect(work.length).toBeGreaterThanOrEqual(MIN_FRAMES);
  return [
    `frames measured: ${work.length} (${fps.toFixed(1)} per second)`,
    `script work per frame, all frames: ${stats(work)}`,
    `frames where only the meter changed (${meterOnly.filter((m) => m).length}): ${stats(work.filter((_, i) => meterOnly[i]))}`,
    `frames that also rendered a waiting page update (${meterOnly.filter((m) => !m).length}): ` +
      stats(work.filter((_, i) => !meterOnly[i])),
    `empty frame callback, same frames: ${stats(idle)}`,
    `timer resolution seen: ${Math.min(...work.filter((w) => w > 0)).toFixed(3)} ms; ${load()}`,
    `the web view's main thread per second: ${perSecond(schedAfter.runNs - schedBefore.runNs)} ms on a CPU, ` +
      `${perSecond(schedAfter.waitNs - schedBefore.waitNs)} ms ready but waiting for one`,
  ];
}

// Raises the scheduling priority of every thread of the web view's process; false when not allowed.
function favour(pid: number): boolean {
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) execFileSync("renice", ["-n", "-15", "-p", tid], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

it("VU meter: script work per animation frame while playing stereo", async () => {
  const program = await playTitledBook();
  const { driver } = program;
  const webProcess = program.processes().find((pid) => readProc(pid)?.name.startsWith("WebKitWebProces"));
  if (webProcess === undefined) throw new Error("the web view's process was not found");
  const lines = ["as scheduled:", ...(await measureFrames(driver, webProcess)).map((l) => `  ${l}`)];
  if (favour(webProcess)) {
    lines.push("web view process at nice -15:", ...(await measureFrames(driver, webProcess)).map((l) => `  ${l}`));
  }
  saveFigures("transport-vu-frame-work", lines);
}, 180_000);

// Time per thread, summed over the threads of one name (a numbered pool counts as one), as
// percent of one core over the window: where the program's time goes.
function threadTicks(pids: number[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const pid of pids) {
    const processName = readProc(pid)?.name ?? String(pid);
    let tids: string[] = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const { name, ticks } = readStat(`/proc/${pid}/task/${tid}/stat`);
        const key = `${processName}/${name.replace(/-?\d+$/, "")}`;
        out.set(key, (out.get(key) ?? 0) + ticks);
      } catch {
        // the thread ended between the listing and the read
      }
    }
  }
  return out;
}

function threadPercents(before: Map<string, number>, after: Map<string, number>, ms: number): string {
  return [...after]
    .map(([name, ticks]) => ({ name, percent: ((ticks - (before.get(name) ?? 0)) / CLOCK_TICKS_PER_S / (ms / 1000)) * 100 }))
    .filter((t) => t.percent >= 0.5)
    .sort((a, b) => b.percent - a.percent)
    .map((t) => `${t.name} ${t.percent.toFixed(1)}%`)
    .join(", ");
}

interface CpuRun {
  line: string;
  total: number;
  msPerFrame: number; // CPU time of all the processes per animation frame
  stillPlaying: boolean;
}

// CPU milliseconds per frame from percent of one core over a window of `ms`.
const cpuMsPerFrame = (percent: number, ms: number, frames: number) => ((percent / 100) * ms) / Math.max(1, frames);

// One window of the program playing; `env` is added to the program's environment.
async function measureProgram(label: string, sandbox: Sandbox, env: Record<string, string> = {}, build?: string): Promise<CpuRun> {
  const saved = Object.fromEntries(Object.keys(env).map((k) => [k, process.env[k]]));
  Object.assign(process.env, env);
  let program: Program;
  try {
    program = await playTitledBook(sandbox, build);
  } finally {
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  }
  const { driver } = program;
  await driver.sleep(1000);
  const tree = program.processes();
  await driver.executeScript("window.__frames = 0; const f = () => { window.__frames++; requestAnimationFrame(f); }; requestAnimationFrame(f);");
  const before = sampleCpu(tree);
  const threadsBefore = threadTicks(tree);
  const started = Date.now();
  await driver.sleep(CPU_WINDOW_MS);
  const ms = Date.now() - started;
  const ours = cpuPercents(before, sampleCpu(tree), ms);
  const threads = threadPercents(threadsBefore, threadTicks(tree), ms);
  const frames = await driver.executeScript<number>("return window.__frames;");
  const stillPlaying = await driver.executeScript<boolean>(
    "return !!document.querySelector(\".btn-play-main[title='Pause (Space)']\");",
  );
  const line =
    `${label}: ${total(ours).toFixed(2)}% of one core over ${CPU_WINDOW_MS / 1000} s ` +
    `(${ours.map((p) => `${p.name} ${p.percent.toFixed(2)}%`).join(", ")}; ` +
    `${(frames / (CPU_WINDOW_MS / 1000)).toFixed(1)} animation frames per second; ${load()})\n` +
    `  by thread: ${threads}`;
  await program.stop();
  return { line, total: total(ours), msPerFrame: cpuMsPerFrame(total(ours), ms, frames), stillPlaying };
}

// The bare window on a floor page, counting its frames, measured like the program over the
// same window: from one of its frame reports a second after the first paint to the first
// report after CPU_WINDOW_MS.
async function measureFloor(page: "meter" | "blank", sandbox: Sandbox): Promise<{ line: string; msPerFrame: number }> {
  if (!existsSync(BARE_WINDOW)) {
    throw new Error(`No bare window at ${BARE_WINDOW}: build the benchmarks with -DOSTREL_BENCH=ON (see README)`);
  }
  const holdS = String(CPU_WINDOW_MS / 1000 + 15);
  const child = spawn(BARE_WINDOW, ["--page", page, "--frames", "--hold", holdS], {
    env: programEnvironment(sandbox),
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((r) => child.once("exit", r));
  // Each "frames: N" line, with the CPU sample taken as it arrives.
  const reports: { at: number; frames: number; cpu: ReturnType<typeof sampleCpu> }[] = [];
  let out = "";
  child.stdout!.on("data", (d: Buffer) => {
    out += d.toString();
    let end: number;
    while ((end = out.indexOf("\n")) >= 0) {
      const frames = /^frames: (\d+)$/.exec(out.slice(0, end));
      out = out.slice(end + 1);
      if (frames) reports.push({ at: Date.now(), frames: Number(frames[1]), cpu: sampleCpu(withDescendants([child.pid!])) });
    }
  });
  try {
    const report = (after: number) =>
      new Promise<(typeof reports)[number]>((done, fail) => {
        const deadline = Date.now() + CPU_WINDOW_MS * 2;
        const look = () => {
          const found = reports.find((r) => r.at >= after);
          if (found) done(found);
          else if (child.exitCode !== null || Date.now() > deadline) fail(new Error(`the ${page} floor stopped reporting frames`));
          else setTimeout(look, 100);
        };
        look();
      });
    const first = await report(0);
    const start = await report(first.at + 1000);
    const end = await report(start.at + CPU_WINDOW_MS);
    const ms = end.at - start.at;
    const percent = total(cpuPercents(start.cpu, end.cpu, ms));
    const frames = end.frames - start.frames;
    const perFrame = cpuMsPerFrame(percent, ms, frames);
    const label = page === "meter" ? "bare window, meter copy animated every frame" : "bare window, blank page, empty frame loop";
    return {
      line:
        `${label}: ${perFrame.toFixed(2)} ms of CPU per frame (${percent.toFixed(2)}% of one core over ` +
        `${(ms / 1000).toFixed(1)} s, ${((frames * 1000) / ms).toFixed(1)} frames per second)`,
      msPerFrame: perFrame,
    };
  } finally {
    const tree = withDescendants([child.pid!]);
    child.kill("SIGTERM");
    await endProcesses(tree);
    await exited;
  }
}

it("CPU while a book plays with the window shown, beside mpv on the same file", async () => {
  const ours = await measureProgram("program", session.sandbox);
  // The same, with the web view painting without its GL compositor: how much of the figure is
  // the compositing (done in software under Xvfb). A fresh data folder, so no resume question.
  const uncomposited = await measureProgram("program, web view without compositing", makeSandbox(session.sandbox.root), {
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  });

  // mpv decodes the same file in real time to a null output, measured over the same window.
  const mpv = spawn("mpv", ["--no-video", "--ao=null", "--no-config", "--really-quiet", join(session.sandbox.books, BOOK_TITLED)], {
    stdio: "ignore",
  });
  const ended = new Promise((r) => mpv.once("exit", r));
  await new Promise((r) => setTimeout(r, 1000));
  const mpvBefore = sampleCpu([mpv.pid!]);
  const mpvStarted = Date.now();
  await new Promise((r) => setTimeout(r, CPU_WINDOW_MS));
  const reference = total(cpuPercents(mpvBefore, sampleCpu([mpv.pid!]), Date.now() - mpvStarted));
  const mpvStillPlaying = mpv.exitCode === null;
  mpv.kill("SIGTERM");
  await ended;

  // The floors under the same display, in a fresh folder each.
  const meterFloor = await measureFloor("meter", makeSandbox(session.sandbox.root));
  const blankFloor = await measureFloor("blank", makeSandbox(session.sandbox.root));

  saveFigures("transport-cpu", [
    ours.line,
    `mpv --no-video --ao=null: ${reference.toFixed(2)}% of one core over ${CPU_WINDOW_MS / 1000} s`,
    `ratio program / mpv: ${(ours.total / reference).toFixed(1)}`,
    uncomposited.line,
    `ratio program without compositing / mpv: ${(uncomposited.total / reference).toFixed(1)}`,
    `CPU per frame while playing: program ${ours.msPerFrame.toFixed(2)} ms`,
    meterFloor.line,
    blankFloor.line,
    `ratio program / meter copy, CPU per frame: ${(ours.msPerFrame / meterFloor.msPerFrame).toFixed(2)} (goal at most 1.15)`,
    `ratio program / blank page, CPU per frame: ${(ours.msPerFrame / blankFloor.msPerFrame).toFixed(2)}`,
  ]);
  expect(ours.stillPlaying).toBe(true);
  expect(uncomposited.stillPlaying).toBe(true);
  expect(mpvStillPlaying).toBe(true);
}, 360_000);

// Two builds in turns: with OSTREL_BENCH_EARLIER_PROGRAM naming an earlier build's program, each
// build's CPU per frame against the meter copy measured right after it, five rounds (or
// OSTREL_BENCH_ROUNDS), the order of the two builds alternating, so that a change of the
// machine's load falls on both alike.
const EARLIER_PROGRAM = process.env.OSTREL_BENCH_EARLIER_PROGRAM;
const ROUNDS = Number(process.env.OSTREL_BENCH_ROUNDS ?? 5);
it.runIf(EARLIER_PROGRAM)("CPU per frame in turns: this build and an earlier one, each against the meter copy", async () => {
  const ratios = { earlier: [] as number[], ours: [] as number[] };
  const lines: string[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? (["earlier", "ours"] as const) : (["ours", "earlier"] as const);
    for (const which of order) {
      const build = which === "earlier" ? EARLIER_PROGRAM : undefined;
      // A page that ended during its window (on a machine loaded to the full, the web view's
      // own hang detection may end it) is said and measured once more.
      const run = await measureProgram(which, makeSandbox(session.sandbox.root), {}, build).catch((e: unknown) => {
        lines.push(`round ${round + 1}, ${which}: the run ended early (${e instanceof Error ? e.message : String(e)}); measured again`);
        return measureProgram(which, makeSandbox(session.sandbox.root), {}, build);
      });
      const floor = await measureFloor("meter", makeSandbox(session.sandbox.root));
      expect(run.stillPlaying).toBe(true);
      ratios[which].push(run.msPerFrame / floor.msPerFrame);
      lines.push(
        `round ${round + 1}, ${which === "ours" ? "this build" : "earlier build"}: ${run.msPerFrame.toFixed(3)} ms per frame, ` +
          `meter copy ${floor.msPerFrame.toFixed(3)} ms: ratio ${(run.msPerFrame / floor.msPerFrame).toFixed(2)}; ${load()}`,
        `  ${run.line}`,
      );
    }
  }
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const range = (v: number[]) => `${Math.min(...v).toFixed(2)}–${Math.max(...v).toFixed(2)}`;
  lines.push(
    `earlier build / meter copy: median ${median(ratios.earlier).toFixed(2)} (${range(ratios.earlier)})`,
    `this build / meter copy: median ${median(ratios.ours).toFixed(2)} (${range(ratios.ours)}) (goal at most 1.15)`,
  );
  saveFigures("transport-cpu-in-turns", lines);
}, 40 * 60_000);
