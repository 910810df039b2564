// The page's process ends (killed here, as a crash ends it) while two books are open, one is
// playing and a correction is being typed: the page comes back whole, says what happened, and
// takes the keys at once.
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import {
  BOOK_TITLED,
  BOOK_UNTAGGED,
  screenshot,
  sessionPerTest,
  STEP_TIMEOUT_MS,
  TITLED_TITLE,
  UNTAGGED_TITLE,
  waitForText,
  waitForValue,
} from "./harness";
import { readProc } from "./processes";
import {
  answersDelivered,
  audioStatus,
  chord,
  focusPlace,
  Key,
  openCorrectionForm,
  playedPast,
  press,
  shownMessage,
  waitForFocus,
  waitForMessage,
  waitForNoDialog,
} from "./steps";

const session = sessionPerTest({ books: true });

const listed = (driver: WebDriver) =>
  driver.executeScript<string[]>("return [...document.querySelectorAll('.track-item-title')].map((e) => e.textContent);");
const typed = (driver: WebDriver) =>
  driver.executeScript<string | null>("return document.querySelector('.note-input-box textarea')?.value ?? null;");

it("after its process ends the page lists the books again, the current one paused at its place, with the typed correction and a message", async () => {
  const books = [join(session.sandbox.books, BOOK_TITLED), join(session.sandbox.books, BOOK_UNTAGGED)];
  const program = await session.start({ dialogAnswers: [books] });
  const first = program.driver;
  await chord(first, Key.CONTROL, "o");
  await waitForText(first, ".track-main-title", TITLED_TITLE);
  await waitForValue(first, "the books listed", () => listed(first), [TITLED_TITLE, UNTAGGED_TITLE]);
  await press(first, " ");
  await playedPast(first, 3);
  await openCorrectionForm(first);
  await press(first, "half a correc");
  await answersDelivered(first);
  const place = (await audioStatus(first)).current_time;

  const pages = program.processes().filter((pid) => readProc(pid)?.name.startsWith("WebKitWebProces"));
  expect(pages.length).toBeGreaterThan(0);
  for (const pid of pages) process.kill(pid, "SIGKILL");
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
