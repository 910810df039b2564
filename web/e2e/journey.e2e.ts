// A listener's first journey: open a book through the file dialog, play it, quit, and on the
// next start be offered to resume where playback stopped.
import { join } from "node:path";
import { expect, it } from "vitest";
import { BOOK_TITLED, find, screenshot, sessionPerTest, textOf, waitFor } from "./harness";
import {
  Key,
  chord,
  confirmDialog,
  openTitledBook,
  playedPast,
  position,
  pressOpen,
  resumeOffered,
  startPlaying,
  waitForNoDialog,
} from "./steps";

const session = sessionPerTest({ books: true });

it("opens a book, plays it, and after quitting offers to resume at the saved position", async () => {
  const program = await openTitledBook(session);
  let driver = program.driver;
  expect(await textOf(driver, ".track-main-artist")).toBe("Ada Marsh");
  expect(await position(driver)).toBe(0);

  await startPlaying(driver);
  // Past the resume threshold of 5 s, and still moving.
  const early = await playedPast(driver, 5);
  await waitFor(driver, "the position to advance", async () => ((await position(driver)) > early ? true : null));
  await screenshot(driver, "journey-playing");

  // Quitting pauses first, which records the position the program stops at.
  const quitAt = await position(driver);
  // The window may be gone before the key's release is delivered.
  await chord(driver, Key.CONTROL, "q").catch(() => {});
  await program.waitForExit();

  ({ driver } = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)]] }));
  await pressOpen(driver);
  const saved = await resumeOffered(driver);
  expect(saved).toBeGreaterThan(5);
  expect(Math.abs(saved - quitAt)).toBeLessThanOrEqual(1);
  expect(await textOf(driver, ".modal-dialog")).toContain("You previously listened to The Lighthouse Keeper up to");
  await screenshot(driver, "journey-resume-question");

  await confirmDialog(driver);
  await waitForNoDialog(driver);
  expect(Math.abs((await position(driver)) - saved)).toBeLessThanOrEqual(1);
  await find(driver, '[title="Play (Space)"]', "Play button of a book loaded paused");
});
