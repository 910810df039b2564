// Drives the real program in end-to-end tests: a program built with -DOSTREL_AUTOMATION=ON,
// started by WebKitWebDriver with SDL's dummy audio driver, its own temporary data folder and
// scripted answers for the file dialogs. Run under a display (xvfb-run); see README.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { By, Capabilities, WebDriver, until, type WebElement } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http";
import { afterEach, beforeEach, expect } from "vitest";
import { childrenOf, endProcesses, isRunning, waitUntilEnded, withDescendants } from "./processes";
import { BUILD_DIR, PROGRAM, REPO, SCREENSHOT_DIR } from "./paths";
import { noteRestart } from "./restarts";

export { BUILD_DIR, PROGRAM, REPO, SCREENSHOT_DIR };

// How long a step may take before the test fails (the page polls every 25 to 150 ms).
export const STEP_TIMEOUT_MS = 15_000;

/** One temporary folder for a test: its data folder lives under `dataHome`, its books under `books`. */
export interface Sandbox {
  root: string;
  dataHome: string;
  books: string;
  remove(): void;
}

// Made inside `parent` when given, so that it goes when that one is removed.
export function makeSandbox(parent = tmpdir()): Sandbox {
  const root = mkdtempSync(join(parent, "ostrel-e2e-"));
  const sandbox = {
    root,
    dataHome: join(root, "data"),
    books: join(root, "books"),
    remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  };
  for (const dir of [sandbox.dataHome, sandbox.books, join(root, "config"), join(root, "cache"), join(root, "tmp")]) {
    mkdirSync(dir, { recursive: true });
  }
  return sandbox;
}

// Books are made by the committed fixture script, once per folder.
export const BOOK_TITLED = "The Lighthouse Keeper.mp3";
export const BOOK_UNTAGGED = "Untitled Tone.wav";
// The title the titled book's tags give it.
export const TITLED_TITLE = "The Lighthouse Keeper";
// An untagged book is titled by its file stem.
export const UNTAGGED_TITLE = "Untitled Tone";

export function makeBooks(folder: string): void {
  if (existsSync(join(folder, BOOK_TITLED))) return;
  execFileSync(join(REPO, "tools/fixtures/make_e2e_books.sh"), [folder], { stdio: "inherit" });
}

// A book of `count` chapters "Chapter 1" onwards, one every `stepMs`: a tone as long as they
// are, with ID3v2 chapter frames. Answers its path.
export function makeChapteredBook(folder: string, count: number, stepMs: number): string {
  const meta = [";FFMETADATA1", "title=Many Chapters"];
  for (let i = 0; i < count; i++) {
    meta.push("[CHAPTER]", "TIMEBASE=1/1000", `START=${i * stepMs}`, `END=${(i + 1) * stepMs}`, `title=Chapter ${i + 1}`);
  }
  const metaFile = join(folder, "chapters.txt");
  writeFileSync(metaFile, meta.join("\n") + "\n");
  const book = join(folder, "many-chapters.mp3");
  execFileSync("ffmpeg", [
    ...["-nostdin", "-hide_banner", "-loglevel", "error", "-y"],
    ...["-f", "lavfi", "-i", `sine=frequency=440:duration=${(count * stepMs) / 1000}`, "-i", metaFile],
    ...["-map", "0:a", "-map_metadata", "1", "-map_chapters", "1", "-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "3", book],
  ]);
  return book;
}

/** A dialog answer: the chosen paths, or null for a cancelled dialog. */
export type DialogAnswer = string[] | null;

export interface StartOptions {
  sandbox: Sandbox;
  // Answers for the open and save dialogs, in the order the program shows them; a dialog shown
  // after the last answer is cancelled.
  dialogAnswers?: DialogAnswer[];
  // Variables set over the program's usual environment (another audio driver, say).
  environment?: Record<string, string>;
  // Another build of the program to start (a benchmark's earlier build, say).
  program?: string;
}

export interface Program {
  driver: WebDriver;
  // Ends the program at once with SIGKILL, as a crash or a power cut would; then call stop().
  kill(): void;
  // Waits until the program has ended by itself (for instance after quitting), then cleans up.
  waitForExit(timeoutMs?: number): Promise<void>;
  // Ends the session (closing the program) and the driver; safe to call more than once.
  stop(): Promise<void>;
  // The program's process and all it started (the web view's own processes), while they run.
  processes(): number[];
  // A new driver session on the running program, through a second WebKitWebDriver connected to
  // it: the first session ends when the page's process does. Stopped with the program.
  reattach(): Promise<WebDriver>;
}

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

async function waitForDriver(url: string, driverProcess: ChildProcess): Promise<void> {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (driverProcess.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${driverProcess.exitCode}`);
    try {
      const reply = await fetch(`${url}/status`);
      if (reply.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

// The program makes its window before its loop first runs, so the driver's first request for
// a view always finds one. Should a start still be refused that way, it is started once more as
// a last resort, and the restart is logged for the run's summary (see restarts.ts): a restart
// there is a fault to mend, not a normal start.
const WINDOW_NOT_READY = "failed to create a new browsing context";
const START_ATTEMPTS = 2;

/** Starts the program through WebKitWebDriver and waits until its main page has rendered. */
export async function startProgram(options: StartOptions): Promise<Program> {
  const program = options.program ?? PROGRAM;
  if (!existsSync(program)) {
    throw new Error(`No program at ${program}: build it with -DOSTREL_AUTOMATION=ON (see README)`);
  }
  for (let attempt = 1; ; attempt++) {
    try {
      return await launch(options);
    } catch (e) {
      if (attempt >= START_ATTEMPTS || !(e instanceof Error) || !e.message.includes(WINDOW_NOT_READY)) throw e;
      const test = expect.getState().currentTestName ?? "outside a test";
      console.log(`start ${attempt} found no window; starting again (${test})`);
      noteRestart(`${expect.getState().testPath ?? ""}: ${test}`);
    }
  }
}

/** The environment the program runs in: the sandbox's folders, SDL's dummy driver, the dialogs' answers. */
export function programEnvironment(sandbox: Sandbox, dialogAnswers: DialogAnswer[] = []): NodeJS.ProcessEnv {
  return {
    ...process.env,
    XDG_DATA_HOME: sandbox.dataHome,
    XDG_CONFIG_HOME: join(sandbox.root, "config"),
    XDG_CACHE_HOME: join(sandbox.root, "cache"),
    // The web view's content-filter compiler leaves its ContentRuleList-* and SerializedNFA-*
    // files behind when its process is ended; in the sandbox they go with it.
    TMPDIR: join(sandbox.root, "tmp"),
    SDL_AUDIODRIVER: "dummy",
    // Mesa's shader cache is written from threads that outlive the window; the sandbox is
    // removed right after the test.
    MESA_SHADER_CACHE_DISABLE: "true",
    // With no runtime folder, GLib's settings client makes cache/dconf/user when a process first
    // reads settings, which can be after the sandbox was removed; the program keeps nothing
    // there, so they stay in memory.
    GSETTINGS_BACKEND: "memory",
    OSTREL_TEST_DIALOG_ANSWERS: JSON.stringify(dialogAnswers),
  };
}

async function launch({ sandbox, dialogAnswers = [], environment = {}, program = PROGRAM }: StartOptions): Promise<Program> {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  // WebKitWebDriver starts the program with its own environment.
  const env = { ...programEnvironment(sandbox, dialogAnswers), ...environment };
  const log: string[] = [];
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
  driverProcess.stdout?.on("data", (d: Buffer) => log.push(d.toString()));
  driverProcess.stderr?.on("data", (d: Buffer) => log.push(d.toString()));

  let stopped = false;
  const stopDriver = async () => {
    if (driverProcess.exitCode === null && driverProcess.signalCode === null) {
      const ended = new Promise((r) => driverProcess.once("exit", r));
      driverProcess.kill("SIGTERM");
      await ended;
    }
  };

  let driver: WebDriver;
  // The program's process, started by the driver: stopping waits for it to end.
  let programPids: number[] = [];
  try {
    await waitForDriver(url, driverProcess);
    const capabilities = new Capabilities();
    capabilities.set("webkitgtk:browserOptions", { binary: program, args: [] });
    driver = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
    await driver.wait(until.elementLocated(By.css(".app-container")), STEP_TIMEOUT_MS, "the main page did not render");
    // Looked up once the page is up: right after the new session the driver had no child yet.
    programPids = childrenOf(driverProcess.pid!);
    if (programPids.length === 0) throw new Error("the program's process was not found");
  } catch (e) {
    const started = withDescendants(childrenOf(driverProcess.pid!));
    await stopDriver();
    await endProcesses(started);
    throw new Error(`${e instanceof Error ? e.message : String(e)}\n--- WebKitWebDriver output:\n${log.join("")}`);
  }

  const extraDrivers: ChildProcess[] = [];
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    for (const extra of extraDrivers) extra.kill("SIGTERM");
    // The web view's own processes still write their caches after the program has gone.
    const processes = withDescendants(programPids);
    try {
      await driver.quit();
    } catch {
      // the program may have ended already
    }
    await endProcesses(processes);
    await stopDriver();
  };

  const waitForExit = async (timeoutMs = STEP_TIMEOUT_MS) => {
    const ended = await waitUntilEnded(programPids, timeoutMs);
    await stop();
    if (!ended) throw new Error("the program did not end");
  };

  const kill = () => {
    for (const pid of programPids) if (isRunning(pid)) process.kill(pid, "SIGKILL");
  };

  // The program listens for automation where its driver told it to.
  const reattach = async () => {
    const inspector = readFileSync(`/proc/${programPids[0]}/environ`, "utf8")
      .split("\0")
      .find((v) => v.startsWith("WEBKIT_INSPECTOR_SERVER="))
      ?.slice("WEBKIT_INSPECTOR_SERVER=".length);
    if (!inspector) throw new Error("the program does not listen for automation");
    const port = await freePort();
    const second = spawn("WebKitWebDriver", [`--port=${port}`, `--target=${inspector}`], { env, stdio: ["ignore", "pipe", "pipe"] });
    second.stdout?.on("data", (d: Buffer) => log.push(d.toString()));
    second.stderr?.on("data", (d: Buffer) => log.push(d.toString()));
    extraDrivers.push(second);
    await waitForDriver(`http://127.0.0.1:${port}`, second);
    return WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), new Capabilities());
  };

  return {
    driver,
    kill,
    waitForExit,
    stop,
    processes: () => withDescendants(programPids).filter(isRunning),
    reattach,
  };
}

/** A test file's fresh sandbox for every test, and the program a test started, stopped after it. */
export interface TestSession {
  readonly sandbox: Sandbox;
  // Starts the program in this test's sandbox, or in the one given (a second user's, say); a
  // program this test started before is stopped first.
  start(options?: Partial<StartOptions>): Promise<Program>;
}

// With `books`, every test's sandbox holds the generated books.
export function sessionPerTest({ books = false } = {}): TestSession {
  let sandbox: Sandbox | undefined;
  let program: Program | undefined;
  beforeEach(() => {
    sandbox = makeSandbox();
    if (books) makeBooks(sandbox.books);
  });
  afterEach(async () => {
    await program?.stop();
    program = undefined;
    sandbox?.remove();
    sandbox = undefined;
  });
  return {
    get sandbox() {
      if (!sandbox) throw new Error("the sandbox exists only while a test runs");
      return sandbox;
    },
    async start(options = {}) {
      await program?.stop();
      program = await startProgram({ sandbox: this.sandbox, ...options });
      return program;
    },
  };
}

/**
 * Waits for the page's next two frames: what the page answers in a frame (a window's new size,
 * heard by its observers) has then been drawn.
 */
export async function framesDrawn(driver: WebDriver): Promise<void> {
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));",
  );
}

/** Saves a PNG of the window into the build folder and answers its path. */
export async function screenshot(driver: WebDriver, name: string): Promise<string> {
  // A window behind another one is painted only on request, so the picture could show an
  // older state: two frames first make the web view paint the page as it is now.
  await framesDrawn(driver);
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = join(SCREENSHOT_DIR, `${name.replace(/[^A-Za-z0-9_.-]+/g, "-")}.png`);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  return file;
}

/** Prints a benchmark's figures and saves them as `name`.txt into the build folder. */
export function saveFigures(name: string, lines: string[]): void {
  const text = lines.join("\n");
  console.log(`${name}\n${text}`);
  mkdirSync(BUILD_DIR, { recursive: true });
  writeFileSync(join(BUILD_DIR, `${name}.txt`), `${text}\n`);
}

/** Waits for an element and answers it. */
export function find(driver: WebDriver, css: string, what = css): Promise<WebElement> {
  return driver.wait(until.elementLocated(By.css(css)), STEP_TIMEOUT_MS, `no ${what}`);
}

/** The text content of the first element the selector finds, or null when there is none. */
export function textOf(driver: WebDriver, css: string): Promise<string | null> {
  // Read in the page: WebKit's rendered-text query answers empty texts for text the style
  // sheet makes unselectable.
  return driver.executeScript<string | null>(
    "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
    css,
  );
}

/** Waits until the element's text content is exactly the given one. */
export async function waitForText(driver: WebDriver, css: string, text: string): Promise<void> {
  let last: string | null = null;
  try {
    await driver.wait(async () => (last = await textOf(driver, css)) === text, STEP_TIMEOUT_MS);
  } catch {
    throw new Error(`${css} never read ${JSON.stringify(text)} (last: ${JSON.stringify(last)})`);
  }
}

/** Waits until `probe` answers something other than null or undefined, and answers that. */
export async function waitFor<T>(driver: WebDriver, what: string, probe: () => Promise<T | null | undefined>): Promise<T> {
  let value: T | null | undefined;
  await driver.wait(
    async () => {
      value = await probe();
      return value !== null && value !== undefined;
    },
    STEP_TIMEOUT_MS,
    `timed out waiting for ${what}`,
  );
  return value as T;
}

/**
 * Waits until `read` answers a value deeply equal to `expected`; fails with the last value read.
 * For a check of what the page shows after an action: each part is read until it holds, rather
 * than once after waiting on another part.
 */
export async function waitForValue<T>(driver: WebDriver, what: string, read: () => Promise<T>, expected: T): Promise<void> {
  let last: T | undefined;
  try {
    await driver.wait(async () => isDeepStrictEqual((last = await read()), expected), STEP_TIMEOUT_MS);
  } catch {
    throw new Error(`${what} never read ${JSON.stringify(expected)} (last: ${JSON.stringify(last)})`);
  }
}
