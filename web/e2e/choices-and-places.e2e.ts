// What the listener chose or where they were must survive the keys that leave it, in the real
// program with real keys: Enter on a theme card saves that theme, and a book left after a seek
// while paused (for another book, closed, or at quitting) is offered back at that place.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, BOOK_UNTAGGED, find, sessionPerTest, TITLED_TITLE, UNTAGGED_TITLE, waitFor, waitForText } from "./harness";
import {
  chord,
  goTo,
  Key,
  pageTheme,
  playedPast,
  playing,
  press,
  resumeOffered,
  tabTo,
  waitForFocus,
  waitForNoDialog,
} from "./steps";

const session = sessionPerTest({ books: true });

function storedTheme(): string | null {
  const file = join(session.sandbox.dataHome, "com.tarnhold.app", "preferences.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")).theme : null;
}

it("Enter on a theme card reached with Tab saves that theme, in the window and for the next start", async () => {
  let { driver } = await session.start();
  await waitForText(driver, ".track-main-title", "No Audio Loaded");
  await chord(driver, Key.CONTROL, ",");
  await find(driver, ".theme-card");
  await tabTo(driver, ".theme-card:nth-child(2)");
  await waitForFocus(driver, "dialog: Catppuccin MochaDeep Dark");
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
  await waitFor(driver, "the mocha theme", async () => ((await pageTheme(driver)) === "mocha" ? true : null));
  await waitFor(driver, "the stored theme", async () => (storedTheme() === "mocha" ? true : null));

  ({ driver } = await session.start());
  await waitFor(driver, "the mocha theme at the next start", async () => ((await pageTheme(driver)) === "mocha" ? true : null));
});

// Chooses the book row `steps` rows below (above, when negative) the focused one with Enter.
async function chooseRow(driver: WebDriver, steps: number): Promise<void> {
  await tabTo(driver, ".track-item");
  for (let i = 0; i < Math.abs(steps); i++) await press(driver, steps > 0 ? Key.ARROW_DOWN : Key.ARROW_UP);
  await press(driver, Key.ENTER);
}

// Answers the resume question by keys: its Resume button has the focus.
async function resumeAt(driver: WebDriver, seconds: number): Promise<void> {
  expect(await resumeOffered(driver)).toBe(seconds);
  await waitForFocus(driver, `dialog: Resume from 00:00:${String(seconds).padStart(2, "0")}`);
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
}

it("a book left after a seek while paused is offered back at that place: switched, closed, and after quitting", async () => {
  const titled = join(session.sandbox.books, BOOK_TITLED);
  const untagged = join(session.sandbox.books, BOOK_UNTAGGED);
  const program = await session.start({ dialogAnswers: [[titled, untagged], [titled]] });
  let { driver } = program;
  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".track-main-title", TITLED_TITLE);

  // A pause records its place; the seek after it, while paused, is the place that counts.
  await press(driver, Key.SPACE);
  await playing(driver, true);
  await playedPast(driver, 6);
  await press(driver, Key.SPACE);
  await playing(driver, false);
  await goTo(driver, "45", 45);

  // Switched to the other book and back.
  await chooseRow(driver, 1);
  await waitForText(driver, ".track-main-title", UNTAGGED_TITLE);
  await chooseRow(driver, -1);
  await resumeAt(driver, 45);

  // Closed and opened again.
  await goTo(driver, "50", 50);
  await chord(driver, Key.CONTROL, "w");
  await waitForText(driver, ".track-main-title", "No Audio Loaded");
  await chord(driver, Key.CONTROL, "o");
  await resumeAt(driver, 50);

  // Quit, and opened in the next run.
  await goTo(driver, "30", 30);
  // The program ends while the keys are still being sent, so the driver may lose the window.
  await chord(driver, Key.CONTROL, "q").catch(() => {});
  await program.waitForExit();
  ({ driver } = await session.start({ dialogAnswers: [[titled]] }));
  await chord(driver, Key.CONTROL, "o");
  await resumeAt(driver, 30);
});
