// Benchmark, not a test: the VU meter's script work per animation frame while a stereo book
// plays, and the CPU of all the program's processes while it plays with the window shown,
// beside Debian's mpv decoding the same file for the same time. Run under xvfb-run with
// `npx vitest run --config e2e/vitest.perf.config.ts`; figures are printed and written to
// the build folder.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, find, saveFigures, sessionPerTest, type Program } from "./harness";
import { cpuPercents, readProc, sampleCpu } from "./processes";
import { openTitledBook, startPlaying } from "./steps";

const MIN_FRAMES = 600;
const CPU_WINDOW_MS = 30_000;

const session = sessionPerTest({ books: true });

const total = (parts: { percent: number }[]) => parts.reduce((a, p) => a + p.percent, 0);
const load = () => `load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} on this machine`;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function playTitledBook(): Promise<Program> {
  const program = await openTitledBook(session);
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

it("CPU while a book plays with the window shown, beside mpv on the same file", async () => {
  const program = await playTitledBook();
  const { driver } = program;
  await driver.sleep(1000);
  const tree = program.processes();
  await driver.executeScript("window.__frames = 0; const f = () => { window.__frames++; requestAnimationFrame(f); }; requestAnimationFrame(f);");
  const before = sampleCpu(tree);
  const started = Date.now();
  await driver.sleep(CPU_WINDOW_MS);
  const ours = cpuPercents(before, sampleCpu(tree), Date.now() - started);
  const frames = await driver.executeScript<number>("return window.__frames;");
  const stillPlaying = await driver.executeScript<boolean>(
    "return !!document.querySelector(\".btn-play-main[title='Pause (Space)']\");",
  );
  const loadDuringOurs = load();
  await program.stop();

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

  saveFigures("transport-cpu", [
    `program: ${total(ours).toFixed(2)}% of one core over ${CPU_WINDOW_MS / 1000} s ` +
      `(${ours.map((p) => `${p.name} ${p.percent.toFixed(2)}%`).join(", ")}; ` +
      `${(frames / (CPU_WINDOW_MS / 1000)).toFixed(1)} animation frames per second; ${loadDuringOurs})`,
    `mpv --no-video --ao=null: ${reference.toFixed(2)}% of one core over ${CPU_WINDOW_MS / 1000} s`,
    `ratio program / mpv: ${(total(ours) / reference).toFixed(1)}`,
  ]);
  expect(stillPlaying).toBe(true);
  expect(mpvStillPlaying).toBe(true);
}, 180_000);
