// Keys that must never cost the listener the work or the place, in the real program with real
// keys: Space on a list row plays instead of reloading or seeking; quitting with a correction
// being typed asks first, however it is asked for; the guide scrolls by keys at once; the focus
// never falls to the page itself; and a failed Save to File says why.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import {
  BOOK_TITLED,
  BOOK_UNTAGGED,
  screenshot,
  sessionPerTest,
  TITLED_TITLE,
  UNTAGGED_TITLE,
  waitFor,
  waitForText,
  waitForValue,
  type Program,
} from "./harness";
import {
  addCorrection,
  answersDelivered,
  audioStatus,
  cardTexts,
  chooseMenuItem,
  chord,
  focusPlace,
  goTo,
  Key,
  messageTitle,
  openCorrectionForm,
  otherWindow,
  position,
  press,
  playing,
  pressCloseButton,
  showExport,
  tabTo,
  waitForFocus,
  waitForMessage,
  waitForNoDialog,
  windowsNamed,
} from "./steps";

const session = sessionPerTest({ books: true });

// The accessible label of the focused control (a note's Edit and Delete buttons say which note).
function waitForFocusLabelled(driver: WebDriver, label: string): Promise<void> {
  const read = () => driver.executeScript<string | null>("return document.activeElement?.getAttribute('aria-label') ?? null;");
  return waitForValue(driver, "the focus's label", read, label);
}

// Starts the program and opens the titled book with Ctrl+O (later dialogs get `laterAnswers`).
async function openTitledByKeys(laterAnswers: string[][] = []): Promise<Program> {
  const program = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)], ...laterAnswers] });
  await chord(program.driver, Key.CONTROL, "o");
  await waitForText(program.driver, ".track-main-title", TITLED_TITLE);
  return program;
}

it("Space on a book or chapter row plays and pauses from the place reached; Enter chooses the row", async () => {
  const { driver } = await openTitledByKeys();
  await goTo(driver, "27", 27);

  for (const row of [".track-item", ".chapter-item"]) {
    await tabTo(driver, row);
    await press(driver, Key.SPACE);
    await playing(driver, true);
    await press(driver, Key.SPACE);
    await playing(driver, false);
    // Neither reloaded at the start nor sought back to the chapter's, and nothing was asked.
    expect(await messageTitle(driver), row).toBeNull();
    expect((await audioStatus(driver)).current_time, row).toBeGreaterThanOrEqual(27);
  }
  expect(await focusPlace(driver)).toBe("chapter: Chapter 2: The Lamp");
  await press(driver, Key.ENTER);
  await waitFor(driver, "the seek to the chapter's start", async () => ((await position(driver)) === 20 ? true : null));
});

it("quitting with typed text asks first, Cancel focused; Cancel keeps the text and Quit ends the program", async () => {
  const program = await openTitledByKeys();
  const { driver } = program;
  await openCorrectionForm(driver);
  await press(driver, "half a correc");

  // Closing the book asks too, and starts on Cancel as well.
  for (const [key, answer] of [
    ["w", "Close Book"],
    ["q", "Quit"],
  ]) {
    await chord(driver, Key.CONTROL, key);
    await waitForMessage(driver, "Discard the unsaved correction?");
    await waitForFocus(driver, "dialog: Cancel");
    await press(driver, Key.TAB);
    expect(await focusPlace(driver)).toBe(`dialog: ${answer}`);
    await chord(driver, Key.SHIFT, Key.TAB);
    await press(driver, Key.ENTER);
    await waitForNoDialog(driver);
    await waitForFocus(driver, "page: Correction");
    expect(await driver.executeScript<string>("return document.activeElement.value;")).toBe("half a correc");
  }

  await chord(driver, Key.CONTROL, "q");
  await waitForFocus(driver, "dialog: Cancel");
  await screenshot(driver, "quit-with-typed-text");
  // The program ends while the keys are still being sent, so the driver may lose the window.
  await press(driver, Key.TAB, Key.ENTER).catch(() => {});
  await program.waitForExit();
});

it("the window's close button asks the same question while text is typed, and closes at once without", async () => {
  const program = await openTitledByKeys();
  const { driver } = program;
  await openCorrectionForm(driver);
  await press(driver, "typed");
  // The page heard each close itself, so each is its own question again: the window never asks
  // over it whether it is responding (that question waits for a close the page has not heard).
  for (let close = 1; close <= 2; close++) {
    pressCloseButton();
    await waitForMessage(driver, "Discard the unsaved correction?");
    await waitForFocus(driver, "dialog: Cancel");
    expect(windowsNamed(), `close ${close}`).toHaveLength(1);
    await press(driver, Key.ENTER);
    await waitForFocus(driver, "page: Correction");
  }
  // Emptied again, the form no longer holds the window: once the page has said so (its calls are
  // answered in order), the close button closes it, and the program ends with its last window.
  await press(driver, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE);
  await answersDelivered(driver);
  await answersDelivered(driver);
  pressCloseButton();
  await program.waitForExit();
});

it("the users' guide scrolls with Page Down, End, Home, Space and the arrows as soon as it opens", async () => {
  const { driver } = await session.start();
  const main = await driver.getWindowHandle();
  await chooseMenuItem(driver, "Help", "User's Guide");
  await driver.switchTo().window(await otherWindow(driver, main));
  await waitFor(driver, "the guide's text", () => driver.executeScript<boolean | null>("return document.querySelector('.guide-window h1') ? true : null;"));
  const top = () => driver.executeScript<number>("return document.querySelector('.guide-window').scrollTop;");
  const bottom = () =>
    driver.executeScript<number>("const g = document.querySelector('.guide-window'); return g.scrollHeight - g.clientHeight;");
  const scrolledTo = (what: string, test: (y: number) => boolean) =>
    waitFor(driver, what, async () => {
      const y = await top();
      return test(y) ? y : null;
    });
  expect(await top()).toBe(0);
  await press(driver, Key.PAGE_DOWN);
  const page = await scrolledTo("a page down", (y) => y > 0);
  await press(driver, Key.END);
  const end = await bottom();
  await scrolledTo("the end", (y) => y >= end - 1);
  await press(driver, Key.HOME);
  await scrolledTo("the top", (y) => y === 0);
  await press(driver, Key.SPACE);
  await scrolledTo("a page down by Space", (y) => y >= page / 2);
  const afterSpace = await top();
  await press(driver, Key.ARROW_DOWN);
  await scrolledTo("a line down", (y) => y > afterSpace);
});

it("after each change the focus goes to the nearest control, never to the page", async () => {
  const books = session.sandbox.books;
  const { driver } = await session.start({ dialogAnswers: [[join(books, BOOK_TITLED), join(books, BOOK_UNTAGGED)]] });
  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  const addCorrectionButton = "page: Capture correction at current timestamp (Press /)";

  // A new correction saved with Ctrl+Enter: Add Correction, and Tab goes on from there.
  await addCorrection(driver, { text: "first" });
  await waitForFocus(driver, addCorrectionButton);
  await goTo(driver, "30", 30);
  await addCorrection(driver, { text: "second" });
  await waitForFocus(driver, addCorrectionButton);
  await press(driver, Key.TAB);
  expect(await focusPlace(driver)).not.toBe("nothing");

  // An edit saved: its own Edit button.
  await tabTo(driver, ".note-card button[title='Edit Note']");
  await press(driver, Key.ENTER);
  await waitForFocus(driver, "page: Correction");
  await press(driver, Key.END, " again");
  await chord(driver, Key.CONTROL, Key.ENTER);
  await waitFor(driver, "the edited card", async () => ((await cardTexts(driver))[0] === "first again" ? true : null));
  await waitForFocusLabelled(driver, "Edit the note at 00:00:00: first again");

  // A note deleted: the next note's Delete button.
  await press(driver, Key.TAB);
  await waitForFocusLabelled(driver, "Delete the note at 00:00:00: first again");
  await press(driver, Key.ENTER);
  await waitFor(driver, "one card", async () => ((await cardTexts(driver)).length === 1 ? true : null));
  await waitForFocusLabelled(driver, "Delete the note at 00:00:30: second");

  // The sidebar folded and unfolded: the toggle.
  await tabTo(driver, "button[title='Collapse sidebar']", { back: true });
  await press(driver, Key.ENTER);
  await waitForFocus(driver, "page: Expand sidebar");
  await press(driver, Key.ENTER);
  await waitForFocus(driver, "page: Collapse sidebar");

  // The find bar opened from the Find button and closed with Escape: the Find button.
  await tabTo(driver, ".find-trigger");
  await press(driver, Key.ENTER);
  await waitForFocus(driver, "page: Type the digits — the colons are added for you. For example, 1 0 3 0 for 10:30.");
  await press(driver, Key.ESCAPE);
  await waitForFocus(driver, "page: Find — go to a timestamp (Ctrl+F)");

  // OK on "Correction saved": the form's book was left meanwhile, so Add Correction.
  await openCorrectionForm(driver);
  await press(driver, "for the first book");
  await (await driver.findElement({ css: ".track-item:nth-child(2)" })).click();
  await waitForText(driver, ".track-main-title", UNTAGGED_TITLE);
  await (await driver.findElement({ css: ".note-input-box textarea" })).click();
  await chord(driver, Key.CONTROL, Key.ENTER);
  await waitForMessage(driver, "Correction saved");
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
  await waitForFocus(driver, addCorrectionButton);

  // A book closed after "Close Book": the book list.
  await openCorrectionForm(driver);
  await press(driver, "dropped");
  await chord(driver, Key.CONTROL, "w");
  await waitForFocus(driver, "dialog: Cancel");
  await press(driver, Key.TAB, Key.ENTER);
  await waitForText(driver, ".track-main-title", "No Audio Loaded");
  await waitForFocus(driver, `book: ${TITLED_TITLE}`);
});

it("a Save to File into a folder that does not exist says why and keeps the dialog; saving elsewhere then works", async () => {
  const missing = join(session.sandbox.root, "no such folder", "notes.tsv");
  const elsewhere = join(session.sandbox.root, "out");
  mkdirSync(elsewhere);
  const { driver } = await openTitledByKeys([[missing], [join(elsewhere, "notes.md")]]);
  await addCorrection(driver, { text: "A word is missing" });
  await showExport(driver, "Spreadsheet (TSV)", "\t\t00:00:00\tA word is missing\n");

  await tabTo(driver, ".modal-footer .btn-action.primary");
  await press(driver, Key.ENTER);
  const said = await waitFor(driver, "the failure said", () =>
    driver.executeScript<string | null>("return document.querySelector('.modal-dialog [role=alert]')?.textContent ?? null;"),
  );
  expect(said).toMatch(/^Couldn't save the file: .+/);
  expect(existsSync(missing)).toBe(false);
  await screenshot(driver, "export-save-failed");

  // The dialog and its choices stay: another form, saved elsewhere.
  await tabTo(driver, ".modal-dialog [aria-pressed]:nth-child(3)", { back: true });
  await press(driver, Key.ENTER);
  const table = await waitFor(driver, "the table preview", () =>
    driver.executeScript<string | null>(
      "const v = document.querySelector('.export-preview')?.value ?? ''; return v.startsWith('# Notes for:') ? v : null;",
    ),
  );
  await tabTo(driver, ".modal-footer .btn-action.primary");
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
  expect(readFileSync(join(elsewhere, "notes.md"), "utf8")).toBe(table);
});
