// Benchmark, not a test: the memory of all the program's processes, each beside two floors
// measured under the same display: a bare WebKitGTK window showing a blank page, and the same
// window showing the built main page with no native side (build/bench/shell/bare_window --page
// main), the engine's own cost for a page of this size. Two figures, each summed over the
// processes: the proportional set size, whose shares of the shared libraries move with the other
// WebKit processes that run on the machine, and the anonymous pages (heaps, stacks), the
// processes' own memory, which do not.
// - while a 10-hour book plays; the book is OSTREL_BENCH_BOOK when set (scripts/bench.sh passes
//   the 10-hour MP3 of the audio benchmark), otherwise a 10-hour MP3 is made here from the test
//   book's frames, without re-encoding;
// - with five books open, each with a 3000 x 3000 JPEG cover (about 3 MB, a different picture
//   each), beside the same five books without covers, in the same run.
// Run under xvfb-run with `npx vitest run --config e2e/vitest.perf.config.ts memory`; figures
// are printed and written to the build folder.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { expect, it } from "vitest";
import { BOOK_TITLED, REPO, find, programEnvironment, saveFigures, sessionPerTest, waitFor, type Program } from "./harness";
import { endProcesses, memoryKiB, readProc, withDescendants } from "./processes";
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
  mib: number; // PSS, median of the samples
  anonMib: number; // anonymous pages (heaps, stacks: private memory), median of the samples
  fileMib: number; // of the median PSS sample: code and mapped files
  native: { mib: number; anonMib: number }; // the first process listed alone (the program's own), medians
  processes: string; // each process's PSS and anonymous pages in the median PSS sample
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const mib = (kib: number) => kib / 1024;
const medianOf = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Sums the processes' memory several times, a second apart, and answers the medians.
async function footprint(processes: () => number[]): Promise<Footprint> {
  const samples: Footprint[] = [];
  for (let i = 0; i < SAMPLES; i++) {
    if (i > 0) await sleep(SAMPLE_GAP_MS);
    const shares = processes().flatMap((pid) => {
      const memory = memoryKiB(pid);
      return memory ? [{ name: readProc(pid)?.name ?? String(pid), ...memory }] : [];
    });
    const sum = (pick: (s: (typeof shares)[number]) => number) => mib(shares.reduce((a, s) => a + pick(s), 0));
    samples.push({
      mib: sum((s) => s.pss),
      anonMib: sum((s) => s.anonymous),
      fileMib: sum((s) => s.pssFile),
      native: { mib: mib(shares[0]?.pss ?? 0), anonMib: mib(shares[0]?.anonymous ?? 0) },
      processes: shares.map((s) => `${s.name} ${mib(s.pss).toFixed(1)}/${mib(s.anonymous).toFixed(1)}`).join(", "),
    });
  }
  const byPss = [...samples].sort((a, b) => a.mib - b.mib)[Math.floor(samples.length / 2)];
  return {
    ...byPss,
    anonMib: medianOf(samples.map((s) => s.anonMib)),
    native: { mib: medianOf(samples.map((s) => s.native.mib)), anonMib: medianOf(samples.map((s) => s.native.anonMib)) },
  };
}

const summary = (f: Footprint) =>
  `${f.mib.toFixed(1)} MiB PSS (file-backed ${f.fileMib.toFixed(1)}), ${f.anonMib.toFixed(1)} MiB anonymous, ` +
  `medians of ${SAMPLES} (PSS/anonymous: ${f.processes} MiB)`;

const ratios = (what: string, ours: Footprint, reference: Footprint) =>
  `ratio ${what}: PSS ${(ours.mib / reference.mib).toFixed(2)}, anonymous ${(ours.anonMib / reference.anonMib).toFixed(2)}`;

type FloorPage = "blank" | "main";
const FLOOR_LABEL: Record<FloorPage, string> = {
  blank: "bare WebKitGTK window on a blank page",
  main: "bare WebKitGTK window on the built main page, no native side",
};

// Starts the bare window on the page, waits for its first paint and a settling time, and measures it.
async function bareWindowFootprint(env: NodeJS.ProcessEnv, page: FloorPage): Promise<{ footprint: Footprint; paintMs: string }> {
  if (!existsSync(BARE_WINDOW)) {
    throw new Error(`No bare window at ${BARE_WINDOW}: build the benchmarks with -DOSTREL_BENCH=ON (see README)`);
  }
  const child = spawn(BARE_WINDOW, ["--page", page, "--hold", "30"], { env, stdio: ["ignore", "pipe", "inherit"] });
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

// Both floors, in the same folders and environment as the program, each a line and a ratio.
async function besideFloors(ours: Footprint, what: string): Promise<string[]> {
  const lines: string[] = [];
  for (const page of ["blank", "main"] as const) {
    const floor = await bareWindowFootprint(programEnvironment(session.sandbox), page);
    lines.push(
      `${FLOOR_LABEL[page]} (first paint ${floor.paintMs} ms): ${summary(floor.footprint)}`,
      ratios(`${what} / ${FLOOR_LABEL[page]}`, ours, floor.footprint),
    );
  }
  return lines;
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

  saveFigures("memory", [
    `program while a ${(duration / 3600).toFixed(1)}-hour book plays (at ${playedTo.toFixed(0)} s): ` +
      summary(ours),
    ...(await besideFloors(ours, "program")),
    "(goal against the blank page: at most 1.2)",
  ]);
}, 180_000);

const growth = (withMib: number, withoutMib: number) =>
  `${withMib.toFixed(1)} MiB against ${withoutMib.toFixed(1)} MiB, ${withMib - withoutMib >= 0 ? "+" : ""}${(withMib - withoutMib).toFixed(1)} MiB`;

const COVERED_BOOKS = 5;
const COVER_PX = 3000;
const SHOW_TIMEOUT_MS = 120_000;

// Five copies of the test book with its tags but no cover, and five with a 3000 x 3000 JPEG
// cover each, every cover a different picture (so no cache can share one decode between them).
function makeCoverBooks(folder: string): { plain: string[]; covered: string[] } {
  const ff = (...args: string[]) => execFileSync("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", ...args]);
  const source = join(folder, BOOK_TITLED);
  const plain: string[] = [];
  const covered: string[] = [];
  for (let i = 1; i <= COVERED_BOOKS; i++) {
    const cover = join(folder, `cover-${i}.jpg`);
    ff("-f", "lavfi", "-i", `testsrc2=size=${COVER_PX}x${COVER_PX}:rate=1`, "-vf", `noise=alls=40:allf=u:all_seed=${i}`,
      "-frames:v", "1", "-q:v", "4", cover);
    plain.push(join(folder, `plain ${i}.mp3`));
    ff("-i", source, "-map", "0:a", "-c", "copy", "-id3v2_version", "3", plain[i - 1]);
    covered.push(join(folder, `covered ${i}.mp3`));
    ff("-i", source, "-i", cover, "-map", "0:a", "-map", "1:v", "-c", "copy", "-disposition:v", "attached_pic",
      "-id3v2_version", "3", covered[i - 1]);
  }
  return { plain, covered };
}

// Opens the books in one dialog and waits until every row is listed and every cover picture
// shown (the header's and each row's); answers the program's memory after the settling time.
async function openBooksFootprint(books: string[], covers: number): Promise<{ footprint: Footprint; pictures: string }> {
  const program: Program = await session.start({ dialogAnswers: [books] });
  const { driver } = program;
  await pressOpen(driver);
  // Five 3000 px covers take a while to read and draw on a busy machine: a longer wait than a step's.
  let pictures = "";
  const state = () =>
    driver.executeScript<string | null>(
      `const rows = document.querySelectorAll('.track-item').length;
       const shown = [...document.querySelectorAll('.track-item img, .main-header img')];
       if (rows !== arguments[0] || shown.length !== arguments[1]) return null;
       if (!shown.every((img) => img.complete && img.naturalWidth > 0)) return null;
       return shown.map((img) => img.naturalWidth + 'x' + img.naturalHeight).join(', ') || 'none';`,
      books.length,
      covers,
    );
  await driver.wait(async () => !!(pictures = (await state()) ?? ""), SHOW_TIMEOUT_MS, `${books.length} books and ${covers} cover pictures`);
  await sleep(SETTLE_MS);
  const measured = await footprint(() => program.processes());
  await program.stop();
  return { footprint: measured, pictures };
}

it("memory with five books open, each with a 3000 x 3000 cover, beside the same books without covers", async () => {
  const { plain, covered } = makeCoverBooks(session.sandbox.books);
  const without = await openBooksFootprint(plain, 0);
  // The header's picture and one per row.
  const withCovers = await openBooksFootprint(covered, COVERED_BOOKS + 1);
  saveFigures("memory-covers", [
    `program, ${COVERED_BOOKS} books open without covers: ${summary(without.footprint)}`,
    `program, the same ${COVERED_BOOKS} books with ${COVER_PX} x ${COVER_PX} JPEG covers ` +
      `(${(statSync(covered[0]).size / 2 ** 20).toFixed(1)} MiB files; pictures shown ${withCovers.pictures}): ` +
      summary(withCovers.footprint),
    `${ratios("with covers / without", withCovers.footprint, without.footprint)} (goal at most 1.1)`,
    `the native process with covers beside without: PSS ${growth(withCovers.footprint.native.mib, without.footprint.native.mib)}, ` +
      `anonymous ${growth(withCovers.footprint.native.anonMib, without.footprint.native.anonMib)} (goal: at most +10 MiB)`,
    ...(await besideFloors(without.footprint, "program without covers")),
    ...(await besideFloors(withCovers.footprint, "program with covers")),
  ]);
}, 300_000);
