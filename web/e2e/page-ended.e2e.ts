// The page's process ends (killed here, as a crash ends it) while two books are open, one is
// playing and a correction is being typed: the page comes back whole, says what happened, and
// takes the keys at once. So too with a save under way, an edit open, or the book gone.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, renameSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import {
  BOOK_TITLED,
  BOOK_UNTAGGED,
  find,
  screenshot,
  sessionPerTest,
  STEP_TIMEOUT_MS,
  TITLED_TITLE,
  UNTAGGED_TITLE,
  waitForText,
  waitForValue,
} from "./harness";
import { hasOpen } from "./processes";
import {
  addCorrection,
  answersDelivered,
  audioStatus,
  cardTexts,
  chord,
  fingerprintOf,
  focusPlace,
  invoke,
  Key,
  killPage,
  openCorrectionForm,
  openTitledBook,
  playedPast,
  press,
  pressCloseButton,
  pressOnDisplay,
  shownMessage,
  waitForFocus,
  waitForMessage,
  waitForNoDialog,
  waitOutsidePage,
} from "./steps";

const session = sessionPerTest({ books: true });
const dataFolder = () => join(session.sandbox.dataHome, "com.tarnhold.app");

const listed = (driver: WebDriver) =>
  driver.executeScript<string[]>("return [...document.querySelectorAll('.track-item-title')].map((e) => e.textContent);");
const typed = (driver: WebDriver) =>
  driver.executeScript<string | null>("return document.querySelector('.note-input-box textarea')?.value ?? null;");

// Both books opened with Ctrl+O, the titled one current.
async function startWithBothBooks() {
  const books = [join(session.sandbox.books, BOOK_TITLED), join(session.sandbox.books, BOOK_UNTAGGED)];
  const program = await session.start({ dialogAnswers: [books] });
  await chord(program.driver, Key.CONTROL, "o");
  await waitForText(program.driver, ".track-main-title", TITLED_TITLE);
  await waitForValue(program.driver, "the books listed", () => listed(program.driver), [TITLED_TITLE, UNTAGGED_TITLE]);
  return { program, books };
}

it("after its process ends the page lists the books again, the current one paused at its place, with the typed correction and a message", async () => {
  const { program } = await startWithBothBooks();
  const first = program.driver;
  await press(first, " ");
  await playedPast(first, 3);
  await openCorrectionForm(first);
  await press(first, "half a correc");
  await answersDelivered(first);
  const place = (await audioStatus(first)).current_time;

  killPage(program);
  // The first session ends with the page's process; a second one drives the page loaded anew.
  const driver = await program.reattach();

  const body = await waitForMessage(driver, "The page was started again");
  expect((await shownMessage(driver)).paragraphs).toEqual([
    "The window's page stopped working and was started again. Your notes and listening place were kept.",
    "The correction you were typing is back in its form.",
  ]);
  expect(body).toContain("Your notes and listening place were kept.");
  await waitForFocus(driver, "dialog: OK");
  expect(await listed(driver)).toEqual([TITLED_TITLE, UNTAGGED_TITLE]);
  expect(await driver.executeScript("return document.querySelector('.track-main-title').textContent;")).toBe(TITLED_TITLE);
  const engine = await audioStatus(driver);
  expect(engine.is_playing).toBe(false);
  expect(engine.current_time).toBeCloseTo(place, 0);
  expect(await typed(driver)).toBe("half a correc");
  await screenshot(driver, "page-ended-came-back");

  // Enter closes the message; the keys go on where the typing was.
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
  expect(await focusPlace(driver)).toBe("page: Correction");
  await press(driver, "tion");
  expect(await typed(driver)).toBe("half a correction");
}, 4 * STEP_TIMEOUT_MS);

// The lock the program takes on a book's notes file as it saves, held as another instance of
// the program would hold it, until released.
async function holdNotesLock(notesFile: string): Promise<{ path: string; release: () => Promise<void> }> {
  const path = join(notesFile, "..", `.${notesFile.split("/").pop()}.ostrel-lock`);
  mkdirSync(join(notesFile, ".."), { recursive: true });
  const holder = spawn("flock", [path, "sh", "-c", "echo held; exec cat"], { stdio: ["pipe", "pipe", "inherit"] });
  const ended = new Promise((done) => holder.once("exit", done));
  await new Promise<void>((done, fail) => {
    holder.stdout.once("data", () => done());
    holder.once("exit", (code) => fail(new Error(`flock ended with ${code}`)));
  });
  return {
    path,
    release: async () => {
      holder.stdin.end();
      await ended;
    },
  };
}

it("a correction whose save was waiting as the page ended is saved once, and the page says it was saved", async () => {
  const book = join(session.sandbox.books, BOOK_TITLED);
  const text = "Saved while the page died";
  const program = await openTitledBook(session);
  const first = program.driver;
  await openCorrectionForm(first);
  await press(first, text);
  await answersDelivered(first);

  const notesFile = join(dataFolder(), "corrections", `${fingerprintOf(book)}.json`);
  const lock = await holdNotesLock(notesFile);
  try {
    // The native side answers the save on its main thread, which serves the driver too, and
    // waits there for the lock: a driver call made meanwhile is answered only after, and one
    // left open as the page ends leaves the next session hanging. So Ctrl+Enter is pressed on
    // the display, and the wait is watched from outside the page.
    pressOnDisplay("ctrl+Return");
    await waitOutsidePage("the save to wait for the lock", () =>
      program.processes().some((pid) => hasOpen(pid, lock.path)) || null,
    );
    killPage(program);
  } finally {
    await lock.release();
  }
  const driver = await program.reattach();

  await waitForMessage(driver, "The page was started again");
  expect((await shownMessage(driver)).paragraphs).toEqual([
    "The window's page stopped working and was started again. Your notes and listening place were kept.",
    "The correction you were typing was saved.",
  ]);
  expect(await typed(driver)).toBeNull();
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
  expect(await cardTexts(driver)).toEqual([text]);
  const stored = JSON.parse(readFileSync(notesFile, "utf8")) as { notes: { text: string }[] };
  expect(stored.notes.map((n) => n.text)).toEqual([text]);
}, 4 * STEP_TIMEOUT_MS);

const editedText = (driver: WebDriver) =>
  driver.executeScript<string | null>("return document.querySelector('.note-card textarea')?.value ?? null;");

it("an open edit of a saved note is asked about on Ctrl+Q and the close button, and comes back in its row after the page's process ends", async () => {
  const program = await openTitledBook(session);
  const first = program.driver;
  await addCorrection(first, { text: "Before the edit" });
  await (await find(first, ".note-card [title='Edit Note']", "Edit button")).click();
  await waitForFocus(first, "page: Correction");
  await chord(first, Key.CONTROL, "a");
  await press(first, "After the edit");
  await answersDelivered(first);

  const asked = ["The correction you were typing for The Lighthouse Keeper has not been saved. Quitting discards it."];
  await chord(first, Key.CONTROL, "q");
  await waitForMessage(first, "Discard the unsaved correction?");
  expect((await shownMessage(first)).paragraphs).toEqual(asked);
  await waitForFocus(first, "dialog: Cancel");
  await press(first, Key.ENTER);
  await waitForNoDialog(first);
  pressCloseButton();
  await waitForMessage(first, "Discard the unsaved correction?");
  expect((await shownMessage(first)).paragraphs).toEqual(asked);
  await press(first, Key.ENTER);
  await waitForNoDialog(first);
  expect(await editedText(first)).toBe("After the edit");

  killPage(program);
  const driver = await program.reattach();
  await waitForMessage(driver, "The page was started again");
  expect((await shownMessage(driver)).paragraphs).toEqual([
    "The window's page stopped working and was started again. Your notes and listening place were kept.",
    "The change you were making to a correction is back, not yet saved.",
  ]);
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
  expect(await editedText(driver)).toBe("After the edit");
  expect(await focusPlace(driver)).toBe("page: Correction");
  await chord(driver, Key.CONTROL, Key.ENTER);
  await waitForValue(driver, "the notes", () => cardTexts(driver), ["After the edit"]);
}, 4 * STEP_TIMEOUT_MS);

it.each([
  ["light", "qm"],
  ["dark", "mocha"],
])("the current book gone as the page comes back: named, its place said lost, the text typed for it shown to copy (%s)", async (shade, theme) => {
  const { program, books } = await startWithBothBooks();
  const first = program.driver;
  const prefs = await invoke<object>(first, "get_app_preferences");
  await invoke(first, "update_app_preferences", { prefs: { ...prefs, theme } });
  await openCorrectionForm(first);
  await press(first, "For a book that went away");
  await answersDelivered(first);

  renameSync(books[0], `${books[0]}.moved`);
  killPage(program);
  const driver = await program.reattach();
  await waitForMessage(driver, "The page was started again");
  expect(await shownMessage(driver)).toEqual({
    title: "The page was started again",
    bold: [BOOK_TITLED, BOOK_TITLED],
    paragraphs: [
      "The window's page stopped working and was started again. Your notes were kept.",
      `${BOOK_TITLED} could not be opened again; it may have been moved, renamed or deleted. Its listening place could not be kept.`,
      `The correction you were typing for ${BOOK_TITLED} could not be put back: the audiobook could not be opened again. Its text, to copy:`,
      "For a book that went away",
    ],
  });
  // The kept text can be selected for copying.
  expect(
    await driver.executeScript<string>(
      "const p = [...document.querySelectorAll('.modal-body p')].pop(); return getComputedStyle(p).webkitUserSelect || getComputedStyle(p).userSelect;",
    ),
  ).toBe("text");
  expect(await listed(driver)).toEqual([UNTAGGED_TITLE]);
  expect(await driver.executeScript("return document.documentElement.getAttribute('data-theme');")).toBe(theme);
  await screenshot(driver, `page-came-back-book-gone-${shade}`);
}, 4 * STEP_TIMEOUT_MS);
