// Steps that several end-to-end journeys take: keys, the page's own command calls, the menu
// bar, the Open button, the position slider, messages and the notes panel.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { By, Key, type WebDriver, type WebElement } from "selenium-webdriver";
import type { AudioStatus } from "../src/lib/types";
import { join } from "node:path";
import { readProc } from "./processes";
import {
  BOOK_TITLED,
  find,
  framesDrawn,
  REPO,
  SCREENSHOT_DIR,
  STEP_TIMEOUT_MS,
  textOf,
  TITLED_TITLE,
  waitFor,
  waitForValue,
  waitForText,
  type DialogAnswer,
  type Program,
  type TestSession,
} from "./harness";

export async function chord(driver: WebDriver, modifier: string, key: string): Promise<void> {
  await driver.actions().keyDown(modifier).sendKeys(key).keyUp(modifier).perform();
}

export async function press(driver: WebDriver, ...keys: string[]): Promise<void> {
  await driver.actions().sendKeys(...keys).perform();
}

/** Calls a command the way the page does; a rejection answers `{ error }`. */
export function invoke<T>(driver: WebDriver, cmd: string, payload: object = {}): Promise<T> {
  return driver.executeAsyncScript<T>(
    `const [cmd, payload, done] = arguments;
     window.__OSTREL_IPC__
       .post(cmd, JSON.stringify(payload))
       .then((r) => { const e = JSON.parse(r); done(e.ok ? e.value : { error: e.error }); });`,
    cmd,
    payload,
  );
}

/** The native side's playback status. */
export function audioStatus(driver: WebDriver): Promise<AudioStatus> {
  return invoke<AudioStatus>(driver, "get_audio_status");
}

/**
 * Waits until every command the page sent before now has been answered and the page has drawn
 * what the answers set: the native side answers calls in the order they came, and the page
 * draws state set by an answer before its second frame after it.
 */
export async function answersDelivered(driver: WebDriver): Promise<void> {
  await audioStatus(driver);
  await framesDrawn(driver);
}

/** The seconds of an "hh:mm:ss" text as the page shows times; NaN for anything else. */
export function secondsOf(hms: string | null): number {
  const [h, m, s] = (hms ?? "").split(":").map(Number);
  return h * 3600 + m * 60 + s;
}

/** Goes to a time with the find bar by keys (Ctrl+F, the digits, Enter) and waits until the page shows it. */
export async function goTo(driver: WebDriver, digits: string, seconds: number): Promise<void> {
  await chord(driver, Key.CONTROL, "f");
  await waitForFocus(driver, "page: Type the digits — the colons are added for you. For example, 1 0 3 0 for 10:30.");
  await press(driver, ...digits.split(""), Key.ENTER);
  await waitFor(driver, `the position ${seconds}`, async () => ((await position(driver)) === seconds ? true : null));
}

/** Waits until the native side says the book is playing (or, with false, paused). */
export function playing(driver: WebDriver, expected: boolean): Promise<true> {
  return waitFor(driver, expected ? "playing" : "paused", async () => ((await audioStatus(driver)).is_playing === expected ? true : null));
}

/** The title of the chapter the sidebar marks, or null. */
export function activeChapter(driver: WebDriver): Promise<string | null> {
  return textOf(driver, ".chapter-item.active .chapter-title");
}

const POSITION = '[aria-label="Position in the book"]';

/** The position the progress bar shows, in seconds. */
export async function position(driver: WebDriver): Promise<number> {
  return Number(await (await find(driver, POSITION, "position slider")).getAttribute("aria-valuenow"));
}

/** Waits until playback has passed `seconds`, and answers the position then. */
export function playedPast(driver: WebDriver, seconds: number): Promise<number> {
  return waitFor(driver, `the position to pass ${seconds} s`, async () => {
    const p = await position(driver);
    return p > seconds ? p : null;
  });
}

/** The progress bar, its width, and the pointer's place at a fraction of it. */
export async function progressBar(driver: WebDriver): Promise<{
  bar: WebElement;
  width: number;
  at: (fraction: number) => { origin: WebElement; x: number; y: number };
}> {
  const bar = await find(driver, ".progress-bar", "progress bar");
  const { width } = await bar.getRect();
  // Offsets are from the bar's centre.
  return { bar, width, at: (fraction) => ({ origin: bar, x: Math.round((fraction - 0.5) * width), y: 0 }) };
}

/** Drags the progress bar's handle with the pointer from one fraction of the bar to another. */
export async function dragPosition(driver: WebDriver, from: number, to: number): Promise<void> {
  const { at } = await progressBar(driver);
  await driver.actions().move(at(from)).press().move(at((from + to) / 2)).move(at(to)).release().perform();
}

/** Presses the sidebar's Open button; the dialog's answer was given at start. */
export async function pressOpen(driver: WebDriver): Promise<void> {
  await (await find(driver, '[title="Open Audio Files"]', "Open button")).click();
}

/** Presses the sidebar's Open button (the dialog's answer was given at start) and waits for `title`. */
export async function openWithButton(driver: WebDriver, title: string): Promise<void> {
  await pressOpen(driver);
  await waitForText(driver, ".track-main-title", title);
}

/**
 * Starts the program with the session's titled book as the first open dialog's answer (the
 * later dialogs get `laterAnswers`) and opens it with the Open button; the session was made
 * with its books.
 */
export async function openTitledBook(session: TestSession, laterAnswers: DialogAnswer[] = []): Promise<Program> {
  const program = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)], ...laterAnswers] });
  await openWithButton(program.driver, TITLED_TITLE);
  return program;
}

/** Presses the main Play button and waits until it offers to pause. */
export async function startPlaying(driver: WebDriver): Promise<void> {
  await (await find(driver, ".btn-play-main[title='Play (Space)']", "Play button")).click();
  await find(driver, ".btn-play-main[title='Pause (Space)']", "Pause button");
}

/** The theme the page is drawn in: the root element's data-theme. */
export function pageTheme(driver: WebDriver): Promise<string | null> {
  return driver.executeScript<string | null>("return document.documentElement.getAttribute('data-theme');");
}

/** Opens the Preferences with the header's button and waits for its themes. */
export async function openPreferences(driver: WebDriver): Promise<void> {
  await (await find(driver, ".main-header-right button[title='Preferences']", "Preferences button")).click();
  await find(driver, ".theme-card");
}

/** Sends Escape to the page's window itself, wherever the focus is. */
export async function escapeToWindow(driver: WebDriver): Promise<void> {
  await driver.executeScript("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
}

/** Scrolls the element to the middle of its scrolling box (a dialog's long body), out from under a footer. */
export async function centre(driver: WebDriver, element: WebElement): Promise<void> {
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
}

/** Clicks the element `css` finds once it is scrolled into the middle of its box. */
export async function clickCentred(driver: WebDriver, css: string): Promise<void> {
  const element = await find(driver, css);
  await centre(driver, element);
  await element.click();
}

/** Waits for a window besides `mainHandle` (the guide's) and answers its handle. */
export function otherWindow(driver: WebDriver, mainHandle: string): Promise<string> {
  return waitFor(driver, "a second window", async () => (await driver.getAllWindowHandles()).find((h) => h !== mainHandle));
}

/** Waits for the first element matching `css` whose `labelCss` part (or, with "", itself) reads `text`. */
export function elementReading(driver: WebDriver, css: string, labelCss: string, text: string): Promise<WebElement> {
  return waitFor(driver, `${css} reading ${text}`, () =>
    driver.executeScript<WebElement | null>(
      `const [css, labelCss, text] = arguments;
       return [...document.querySelectorAll(css)].find((e) =>
         (labelCss ? e.querySelector(labelCss) : e)?.textContent === text) ?? null;`,
      css,
      labelCss,
      text,
    ),
  );
}

/** Chooses `item` (inside `submenu` when given) from the menu bar's menu `menu` with the pointer. */
export async function chooseMenuItem(driver: WebDriver, menu: string, item: string, submenu?: string): Promise<void> {
  await (await elementReading(driver, ".menubar-title", "", menu)).click();
  if (submenu) await (await elementReading(driver, ".menubar-item", ".menubar-label", submenu)).click();
  await (await elementReading(driver, ".menubar-item", ".menubar-label", item)).click();
}

/** The title of the message shown, or null. */
export function messageTitle(driver: WebDriver): Promise<string | null> {
  return textOf(driver, ".modal-dialog .modal-title");
}

/** The shown message's title, the texts in bold in its body, and its paragraphs. */
export function shownMessage(driver: WebDriver) {
  return driver.executeScript<{ title: string; bold: string[]; paragraphs: string[] }>(
    `const dialog = document.querySelector(".modal-dialog");
     return {
       title: dialog.querySelector(".modal-title").textContent,
       bold: [...dialog.querySelectorAll(".modal-body strong")].map((e) => e.textContent),
       paragraphs: [...dialog.querySelectorAll(".modal-body p")].map((e) => e.textContent),
     };`,
  );
}

/** Waits for the message titled `title` and answers its body's text. */
export async function waitForMessage(driver: WebDriver, title: string): Promise<string> {
  await waitForText(driver, ".modal-dialog .modal-title", title);
  return (await textOf(driver, ".modal-dialog .modal-body")) ?? "";
}

/** Waits until no dialog is shown: every dialog and message sits on an overlay. */
export async function waitForNoDialog(driver: WebDriver): Promise<void> {
  // Counted in the page: a search through WebDriver fails when the overlay goes while it runs.
  await waitFor(driver, "the dialog to close", async () =>
    (await driver.executeScript<number>("return document.querySelectorAll('.modal-overlay').length;")) === 0 ? true : null,
  );
}

/** Waits for the resume question and answers the position it offers, in seconds. */
export async function resumeOffered(driver: WebDriver): Promise<number> {
  await waitForText(driver, ".modal-dialog .modal-title", "Resume Playback");
  const label = await waitFor(driver, "the resume button", async () => {
    const text = await textOf(driver, ".modal-dialog .btn-action.primary");
    return text?.startsWith("Resume from ") ? text : null;
  });
  return secondsOf(label.slice("Resume from ".length));
}

/** Presses the shown dialog's primary button. */
export async function confirmDialog(driver: WebDriver): Promise<void> {
  await (await find(driver, ".modal-dialog .btn-action.primary", "the dialog's primary button")).click();
}

/** The texts of the note cards shown, in order. */
export function cardTexts(driver: WebDriver): Promise<string[]> {
  return driver.executeScript<string[]>(
    "return [...document.querySelectorAll('.note-card .note-content')].map((e) => e.textContent);",
  );
}

/** Opens the new-correction form with "/" and answers its text field once that has the focus. */
export async function openCorrectionForm(driver: WebDriver): Promise<WebElement> {
  await press(driver, "/");
  const text = await find(driver, ".note-input-box textarea");
  await waitFor(driver, "the form's focus", async () =>
    (await driver.executeScript<boolean>("return document.activeElement?.getAttribute('aria-label') === 'Correction';")) || null,
  );
  return text;
}

/**
 * Opens the new-correction form, fills it and saves with Ctrl+Enter (or, with `saveWithButton`,
 * the form's Save button); answers the time the form showed.
 */
export async function addCorrection(
  driver: WebDriver,
  fields: { page?: string; line?: string; text: string; saveWithButton?: boolean },
): Promise<string> {
  const before = (await cardTexts(driver)).length;
  const text = await openCorrectionForm(driver);
  const time = await (await find(driver, ".note-input-box input[aria-label='Timestamp']")).getAttribute("value");
  if (fields.page) await (await find(driver, ".note-input-box input[aria-label='Page number (optional)']")).sendKeys(fields.page);
  if (fields.line) await (await find(driver, ".note-input-box input[aria-label='Line number (optional)']")).sendKeys(fields.line);
  await text.sendKeys(fields.text);
  if (fields.saveWithButton) await (await find(driver, '.note-input-box [title="Save (Ctrl+Enter)"]', "Save button")).click();
  else await chord(driver, Key.CONTROL, Key.ENTER);
  await waitFor(driver, "the new card", async () => ((await cardTexts(driver)).length === before + 1 ? true : null));
  return time;
}

/** Opens the export dialog, chooses the form labelled `label` and waits until the preview reads `expected`. */
export async function showExport(driver: WebDriver, label: string, expected: string): Promise<void> {
  // Opened unless it is open already: choosing a form keeps it open.
  if ((await textOf(driver, ".export-preview")) === null) {
    await (await find(driver, "button[title='Export Corrections and Comments']", "Export button")).click();
  }
  await (await find(driver, ".modal-dialog")).findElement(By.xpath(`.//button[normalize-space()='${label}']`)).click();
  let shown: string | null = null;
  try {
    await driver.wait(
      async () =>
        (shown = await driver.executeScript<string | null>("return document.querySelector('.export-preview')?.value ?? null")) ===
        expected,
      STEP_TIMEOUT_MS,
    );
  } catch {
    throw new Error(`the ${label} preview never read ${JSON.stringify(expected)} (last: ${JSON.stringify(shown)})`);
  }
}

/** Presses the export dialog's Save button (the save dialog's answer was given at start) and waits for it to close. */
export async function saveExport(driver: WebDriver): Promise<void> {
  await (await find(driver, ".modal-footer .btn-action.primary", "Save button")).click();
  await waitForNoDialog(driver);
}

/** The book fingerprint of a file: what the data folder names a book's notes file by. */
export function fingerprintOf(path: string): string {
  const size = statSync(path).size;
  const content = readFileSync(path);
  const sha = createHash("sha256");
  sha.update("ostrel-fingerprint-v1");
  const sizeBytes = Buffer.alloc(8);
  sizeBytes.writeBigUInt64LE(BigInt(size));
  sha.update(sizeBytes);
  const MiB = 1024 * 1024;
  if (size <= 2 * MiB) sha.update(content);
  else {
    sha.update(content.subarray(0, MiB));
    sha.update(content.subarray(size - MiB));
  }
  return sha.digest("hex").slice(0, 32);
}

// Where the focus is, in words: a book or chapter row by its title, a dialog's control, or a
// control of the page.
export function focusPlace(driver: WebDriver): Promise<string> {
  return driver.executeScript<string>(`
    const at = document.activeElement;
    if (!at || at === document.body) return "nothing";
    const title = (css) => at.querySelector(css)?.textContent;
    if (at.matches(".track-item")) return "book: " + title(".track-item-title");
    if (at.matches(".chapter-item")) return "chapter: " + title(".chapter-title");
    const name = at.getAttribute("title") || at.getAttribute("aria-label") || at.textContent.trim().slice(0, 40);
    return (at.closest(".modal-dialog") ? "dialog: " : "page: ") + (at.classList.contains("modal-dialog") ? "box" : name);`);
}

export function waitForFocus(driver: WebDriver, place: string): Promise<void> {
  return waitForValue(driver, "the focus", () => focusPlace(driver), place);
}

// Presses Tab (Shift+Tab with `back`) until the focus is on an element matching `css`; answers
// the places the focus passed on the way, the last one included.
export async function tabTo(driver: WebDriver, css: string, { back = false, most = 40 } = {}): Promise<string[]> {
  const passed: string[] = [];
  for (let i = 0; i < most; i++) {
    if (back) await chord(driver, Key.SHIFT, Key.TAB);
    else await press(driver, Key.TAB);
    passed.push(await focusPlace(driver));
    if (await driver.executeScript<boolean>("return document.activeElement?.matches(arguments[0]) ?? false;", css)) return passed;
  }
  throw new Error(`${most} Tabs never reached ${css}: ${passed.join(" | ")}`);
}

// WCAG's contrast ratio of two "rgb(...)" colours.
export function contrast(a: string, b: string): number {
  const luminance = (rgb: string) => {
    const [r, g, bl] = (rgb.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/**
 * Presses the close button of the program's main window, as a window manager passes it on (the
 * test display has none): the window is asked to close, and may decline.
 */
export function pressCloseButton(windowName = "Ostrel"): void {
  execFileSync("perl", [join(REPO, "web", "e2e", "close-window.pl"), windowName]);
}

/** The visible top-level windows titled `name` (the program's native messages take their window's title). */
export function windowsNamed(name = "Ostrel"): string[] {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${name}$`], { encoding: "utf8" })
      .split("\n")
      .filter((id) => id !== "");
  } catch {
    return []; // xdotool exits 1 when no window matches
  }
}

/** Presses keys on the display itself, through XTEST, where the keyboard's focus is (a native message of the program). */
export function pressOnDisplay(...keys: string[]): void {
  execFileSync("xdotool", ["key", "--delay", "100", ...keys]);
}

/**
 * Waits without the driver (whose calls wait for a page that may be stuck) until `probe`
 * answers something other than null.
 */
export async function waitOutsidePage<T>(
  what: string,
  probe: () => T | null | Promise<T | null>,
  timeoutMs = STEP_TIMEOUT_MS,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== null) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A picture of the whole display (the window and any native message over it), saved as `name`.png. */
export function displayScreenshot(name: string): string {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = join(SCREENSHOT_DIR, `${name.replace(/[^A-Za-z0-9_.-]+/g, "-")}.png`);
  execFileSync("import", ["-window", "root", file]);
  return file;
}

export { Key };

/**
 * Ends the program's page processes as a crash would, each by its own id. The driver session
 * ends with them: `program.reattach()` drives the page loaded anew.
 */
export function killPage(program: Program): void {
  const pages = program.processes().filter((pid) => readProc(pid)?.name.startsWith("WebKitWebProces"));
  if (pages.length === 0) throw new Error("no page process found");
  for (const pid of pages) process.kill(pid, "SIGKILL");
}
