// Books on a folder that answers slowly or not at all for a while (a network share, a USB disk):
// while one is read, loaded or sought, the window answers, the current book plays on, and the
// program quits and closes at once. The folder is the tests' own FUSE folder, its reads held.
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, screenshot, sessionPerTest, TITLED_TITLE, waitFor, waitForText, type Program } from "./harness";
import { mountSlowFolder, type SlowFolder } from "./slowFolder";
import {
  audioStatus,
  chord,
  Key,
  playing,
  press,
  pressCloseButton,
  startPlaying,
  waitOutsidePage,
  windowsNamed,
} from "./steps";

const session = sessionPerTest({ books: true });
const SLOW_NAME = "Slow Share Book.mp3";

// The title of the row of a book being read, once it shows.
function readingRow(driver: WebDriver): Promise<string> {
  return waitFor(driver, "the row of the book being read", () =>
    driver.executeScript<string | null>(
      `const row = document.querySelector(".track-item.reading");
       return row && getComputedStyle(row).visibility === "visible" ? row.querySelector(".track-item-title").textContent : null;`,
    ),
  );
}

// The window still answers: its title, a status poll, and a key that pauses the current book.
async function windowAnswers(driver: WebDriver, folder: SlowFolder): Promise<void> {
  expect(await driver.getTitle()).toBe("Ostrel");
  const status = await audioStatus(driver);
  expect(status.is_playing).toBe(true);
  await press(driver, " ");
  await playing(driver, false);
  expect(folder.held()).toBe(true);
}

const ENDS: [string, (program: Program) => Promise<void>][] = [
  // The program ends while the keys are still being sent, so the driver may lose the window.
  ["Ctrl+Q", (program) => chord(program.driver, Key.CONTROL, "q").catch(() => {})],
  ["the window's close button", async () => pressCloseButton()],
];

it.each(ENDS)("while a book on a slow folder is read, the window answers and %s ends the program", async (_way, end) => {
  const folder = await mountSlowFolder(session.sandbox.root);
  if (typeof folder === "string") return void console.log(`skipped: ${folder}`);
  try {
    const current = join(session.sandbox.books, BOOK_TITLED);
    copyFileSync(current, join(folder.backing, SLOW_NAME));
    folder.hold(SLOW_NAME);
    const program = await session.start({ dialogAnswers: [[current], [join(folder.path, SLOW_NAME)]] });
    const { driver } = program;
    await chord(driver, Key.CONTROL, "o");
    await waitForText(driver, ".track-main-title", TITLED_TITLE);
    await startPlaying(driver);

    await chord(driver, Key.CONTROL, "o");
    await waitOutsidePage("the slow book's read to be held", () => (folder.held() ? true : null));
    expect(await readingRow(driver)).toBe(SLOW_NAME);
    await screenshot(driver, "book-being-read");
    await windowAnswers(driver, folder);
    await press(driver, " ");
    await playing(driver, true);
    await end(program);
    // The window goes at once. The process itself ends once the folder answers the read under
    // way: a read a file system has taken up holds its thread until it is answered.
    await waitOutsidePage("the window to go", () => (windowsNamed().length === 0 ? true : null));
    expect(folder.held()).toBe(true);
    folder.release();
    await program.waitForExit();
  } finally {
    await folder.unmount();
  }
});

it("while a book on a slow folder is loaded, the status shows it at once and the window answers", async () => {
  const folder = await mountSlowFolder(session.sandbox.root);
  if (typeof folder === "string") return void console.log(`skipped: ${folder}`);
  try {
    const current = join(session.sandbox.books, BOOK_TITLED);
    const slow = join(folder.path, SLOW_NAME);
    copyFileSync(current, join(folder.backing, SLOW_NAME));
    const program = await session.start({ dialogAnswers: [[current], [slow]] });
    const { driver } = program;
    await chord(driver, Key.CONTROL, "o");
    await waitForText(driver, ".track-main-title", TITLED_TITLE);
    await chord(driver, Key.CONTROL, "o");
    await waitFor(driver, "the slow book's row", async () =>
      (await driver.executeScript<number>("return document.querySelectorAll('.track-item[role=option]').length;")) === 2
        ? true
        : null,
    );
    await startPlaying(driver);

    // Chosen, the book is loaded from the folder, which now holds its reads.
    folder.hold(SLOW_NAME);
    await driver.executeScript("document.querySelectorAll('.track-item[role=option]')[1].click();");
    await waitOutsidePage("the slow book's load to be held", () => (folder.held() ? true : null));
    const status = await waitFor(driver, "the status to show the book being loaded", async () => {
      const s = await audioStatus(driver);
      return s.current_track === slow ? s : null;
    });
    expect(status.current_time).toBe(0);
    expect(await driver.getTitle()).toBe("Ostrel");
    expect(folder.held()).toBe(true);
    // Ending, the program records the place of the book it was loading, which takes a look at the
    // book's file: a folder that answers nothing at all holds that look, and the end, until it answers.
    const quitting = chord(driver, Key.CONTROL, "q").catch(() => {});
    folder.release();
    await quitting;
    await program.waitForExit();
  } finally {
    await folder.unmount();
  }
});
