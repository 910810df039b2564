// Benchmark, not a test: the memory of all the program's processes (proportional set size,
// summed) while a 10-hour book plays, beside a bare WebKitGTK window showing a blank page
// (build/bench/shell/bare_window) under the same display. The book is OSTREL_BENCH_BOOK when
// set (scripts/bench.sh passes the 10-hour MP3 of the audio benchmark); otherwise a 10-hour
// MP3 is made here from the test book's frames, without re-encoding. Run under xvfb-run with
// `npx vitest run --config e2e/vitest.perf.config.ts memory`; figures are printed and written
// to the build folder.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { expect, it } from "vitest";
import { BOOK_TITLED, REPO, find, programEnvironment, saveFigures, sessionPerTest, waitFor } from "./harness";
import { endProcesses, pssKiB, readProc, withDescendants } from "./processes";
import { audioStatus, playedPast, pressOpen, startPlaying } from "./steps";

const BARE_WINDOW = resolve(process.env.OSTREL_BENCH_BARE_WINDOW ?? join(REPO, "build/bench/shell/bare_window"));
const TEN_HOURS_S = 10 * 3600;
const SETTLE_MS = 10_000;
const SAMPLES = 5;
const SAMPLE_GAP_MS = 1000;

const session = sessionPerTest({ books: true });

// The 60-second test book 600 times over: its MP3 frames copied as they are, tags left out.
function makeTenHourBook(folder: string): string {
  const list = join(folder, "ten-hours.txt");
  const part = join(folder, BOOK_TITLED).replace(/'/g, "'\\''");
  writeFileSync(list, `file '${part}'\n`.repeat(TEN_HOURS_S / 60));
  const book = join(folder, "ten-hours.mp3");
  execFileSync(
    "ffmpeg",
    ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", list,
      "-map", "0:a", "-map_metadata", "-1", "-map_chapters", "-1", "-c", "copy", book],
    { stdio: "inherit" },
  );
  return book;
}

interface Footprint {
  mib: number; // median of the samples
  anonMib: number; // of that median sample: heaps and stacks
  fileMib: number; // of that median sample: code and mapped files
  processes: string; // each process's share in the median sample
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const mib = (kib: number) => kib / 1024;

// Sums the processes' PSS several times, a second apart, and answers the median sample.
async function footprint(processes: () => number[]): Promise<Footprint> {
  const samples: Footprint[] = [];
  for (let i = 0; i < SAMPLES; i++) {
    if (i > 0) await sleep(SAMPLE_GAP_MS);
    const shares = processes().flatMap((pid) => {
      const pss = pssKiB(pid);
      return pss ? [{ name: readProc(pid)?.name ?? String(pid), ...pss }] : [];
    });
    const sum = (pick: (s: (typeof shares)[number]) => number) => mib(shares.reduce((a, s) => a + pick(s), 0));
    samples.push({
      mib: sum((s) => s.total),
      anonMib: sum((s) => s.anon),
      fileMib: sum((s) => s.file),
      processes: shares.map((s) => `${s.name} ${mib(s.total).toFixed(1)}`).join(", "),
    });
  }
  samples.sort((a, b) => a.mib - b.mib);
  return samples[Math.floor(samples.length / 2)];
}

const summary = (f: Footprint) =>
  `${f.mib.toFixed(1)} MiB PSS, median of ${SAMPLES} (${f.processes} MiB; ` +
  `anonymous ${f.anonMib.toFixed(1)}, file-backed ${f.fileMib.toFixed(1)} MiB)`;

// Starts the bare window, waits for its first paint and a settling time, and measures it.
async function bareWindowFootprint(env: NodeJS.ProcessEnv): Promise<{ footprint: Footprint; paintMs: string }> {
  if (!existsSync(BARE_WINDOW)) {
    throw new Error(`No bare window at ${BARE_WINDOW}: build the benchmarks with -DOSTREL_BENCH=ON (see README)`);
  }
  const child = spawn(BARE_WINDOW, ["--hold", "30"], { env, stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((r) => child.once("exit", r));
  try {
    const paintMs = await new Promise<string>((done, fail) => {
      let out = "";
      child.stdout!.on("data", (d: Buffer) => {
        out += d.toString();
        const painted = /first paint: ([0-9.]+) ms/.exec(out);
        if (painted) done(painted[1]);
      });
      child.once("exit", (code) => fail(new Error(`the bare window ended (${code}) before its first paint`)));
      setTimeout(() => fail(new Error("the bare window did not paint")), 30_000);
    });
    await sleep(SETTLE_MS / 2);
    const measured = await footprint(() => withDescendants([child.pid!]));
    expect(child.exitCode, "the bare window was still open while measured").toBeNull();
    return { footprint: measured, paintMs };
  } finally {
    const tree = withDescendants([child.pid!]);
    child.kill("SIGTERM");
    await endProcesses(tree);
    await exited;
  }
}

it("memory while a 10-hour book plays, beside a bare WebKitGTK window", async () => {
  const book = process.env.OSTREL_BENCH_BOOK ? resolve(process.env.OSTREL_BENCH_BOOK) : makeTenHourBook(session.sandbox.books);
  const program = await session.start({ dialogAnswers: [[book]] });
  const { driver } = program;
  await pressOpen(driver);
  await waitFor(driver, "the book's duration", async () => {
    const { duration } = await audioStatus(driver);
    return duration > 0 ? duration : null;
  });
  const { duration } = await audioStatus(driver);
  expect(duration, "the book is ten hours long").toBeGreaterThanOrEqual(TEN_HOURS_S - 60);
  await startPlaying(driver);
  await playedPast(driver, 1);
  await sleep(SETTLE_MS);
  const ours = await footprint(() => program.processes());
  await find(driver, ".btn-play-main[title='Pause (Space)']", "the book still playing");
  const playedTo = (await audioStatus(driver)).current_time;
  await program.stop();

  // The bare window under the same display, in the same folders and environment as the program.
  const bare = await bareWindowFootprint(programEnvironment(session.sandbox));

  const ratio = ours.mib / bare.footprint.mib;
  saveFigures("memory", [
    `program while a ${(duration / 3600).toFixed(1)}-hour book plays (at ${playedTo.toFixed(0)} s): ` +
      summary(ours),
    `bare WebKitGTK window on a blank page (first paint ${bare.paintMs} ms): ` +
      summary(bare.footprint),
    `ratio program / bare window: ${ratio.toFixed(2)} (goal at most 1.2)`,
  ]);
}, 180_000);
