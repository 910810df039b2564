// What a screen reader is given in the real window, by keys: the menu bar names its highlighted
// entry in a polite status while the focus stays put, the book opened from File → Open Recent
// has the focus once its resume question is answered, whichever row had it before, and a note
// and the VU meter hold only the text that is to be read.
import { join } from "node:path";
import { expect, it } from "vitest";
import {
  BOOK_TITLED,
  BOOK_UNTAGGED,
  screenshot,
  sessionPerTest,
  TITLED_TITLE,
  textOf,
  UNTAGGED_TITLE,
  waitForText,
} from "./harness";
import type { WebDriver } from "selenium-webdriver";
import {
  addCorrection,
  chord,
  focusPlace,
  Key,
  openTitledBook,
  playedPast,
  playing,
  press,
  resumeOffered,
  tabTo,
  waitForFocus,
  waitForNoDialog,
} from "./steps";

const session = sessionPerTest({ books: true });

// A first run plays the titled book past its first seconds and quits, so the next run finds it
// in the recent list with a place to resume.
async function playedInAnEarlierRun(): Promise<void> {
  const first = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)]] });
  await chord(first.driver, Key.CONTROL, "o");
  await waitForText(first.driver, ".track-main-title", TITLED_TITLE);
  await press(first.driver, Key.SPACE);
  await playing(first.driver, true);
  await playedPast(first.driver, 6);
  await press(first.driver, Key.SPACE);
  await playing(first.driver, false);
  // The program ends while the keys are still being sent, so the driver may lose the window.
  await chord(first.driver, Key.CONTROL, "q").catch(() => {});
  await first.waitForExit();
}

it("the menus say the highlighted entry, and a recent book takes the focus after its resume question", async () => {
  await playedInAnEarlierRun();

  // The next run: nothing has the focus yet, and the book is in the recent list.
  const { driver } = await session.start();
  await waitForText(driver, ".track-main-title", "No Audio Loaded");
  const focusBefore = await focusPlace(driver);

  const status = "[role=status][aria-live=polite]";
  await chord(driver, Key.ALT, "f");
  await waitForText(driver, status, "Open…, Ctrl+O, 1 of 6");
  await press(driver, Key.ARROW_DOWN);
  await waitForText(driver, status, "Open Recent, submenu, 2 of 6");
  await press(driver, Key.ARROW_RIGHT);
  await waitForText(driver, status, `${BOOK_TITLED}, 1 of 2`);
  // The menus never took the focus.
  expect(await focusPlace(driver)).toBe(focusBefore);
  await press(driver, Key.ENTER);
  expect(await textOf(driver, status)).toBe("");

  expect(await resumeOffered(driver)).toBeGreaterThan(5);
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
  await waitForFocus(driver, `book: ${TITLED_TITLE}`);
});

it("the book resumed from File → Open Recent takes the focus from another book's row", async () => {
  await playedInAnEarlierRun();
  const { driver } = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_UNTAGGED)]] });
  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".track-main-title", UNTAGGED_TITLE);
  await tabTo(driver, ".track-item");
  expect(await focusPlace(driver)).toBe(`book: ${UNTAGGED_TITLE}`);

  const status = "[role=status][aria-live=polite]";
  await chord(driver, Key.ALT, "f");
  await waitForText(driver, status, "Open…, Ctrl+O, 1 of 6");
  await press(driver, Key.ARROW_DOWN, Key.ARROW_RIGHT);
  await waitForText(driver, status, `${BOOK_TITLED}, 1 of 2`);
  await press(driver, Key.ENTER);
  expect(await resumeOffered(driver)).toBeGreaterThan(5);
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  await waitForFocus(driver, `book: ${TITLED_TITLE}`);
});

// A screen reader reads an element's text from the page's text, hidden parts included.
const textRead = (driver: WebDriver, css: string, skip = "") =>
  driver.executeScript<string[]>(
    `const [css, skip] = arguments;
     const walker = document.createTreeWalker(document.querySelector(css), NodeFilter.SHOW_TEXT);
     const read = [];
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       if (!(skip && node.parentElement.closest(skip)) && node.textContent.trim() !== "") read.push(node.textContent);
     }
     return read;`,
    css,
    skip,
  );

it("a note reads its page and line once, and the VU meter not its scale, which is still drawn", async () => {
  const { driver } = await openTitledBook(session);
  const time = await addCorrection(driver, { page: "41", line: "1", text: "Lamp, not lump." });
  expect(await textRead(driver, ".note-card")).toEqual(["Page 41, line 1", time, "Lamp, not lump."]);
  // Beside its button, which is read by its own name.
  expect(await textRead(driver, ".vu-meter-container", "button")).toEqual([]);
  const scale = await driver.executeScript<{ labels: number; drawn: number; unit: number }>(`
    const labels = [...document.querySelectorAll(".vu-tick-text")];
    return {
      labels: labels.length,
      drawn: labels.filter((e) => e.getBoundingClientRect().width > 0).length,
      unit: document.querySelector(".vu-scale-unit").getBoundingClientRect().width,
    };`);
  expect(scale.labels).toBeGreaterThan(0);
  expect(scale.drawn).toBe(scale.labels);
  expect(scale.unit).toBeGreaterThan(0);
  await screenshot(driver, "screen-reader-note-and-meter");
});
