// Files that cannot be opened, chosen among good books in the real program: a name that does
// not exist (as the dialog's name completion can give) and a text file named .mp3. The page says
// which were left out and why, marks the book that would not load, keeps its controls off, and
// loads it when it is chosen again once it is readable.
import { copyFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import {
  BOOK_TITLED,
  BOOK_UNTAGGED,
  TITLED_TITLE,
  UNTAGGED_TITLE,
  find,
  screenshot,
  sessionPerTest,
  textOf,
  waitFor,
  waitForText,
  waitForValue,
} from "./harness";
import {
  answersDelivered,
  audioStatus,
  confirmDialog,
  elementReading,
  press,
  startPlaying,
  shownMessage,
  waitForMessage,
  waitForNoDialog,
} from "./steps";

const session = sessionPerTest({ books: true });

// Each row's title and second line, in order.
function rows(driver: WebDriver) {
  return driver.executeScript<[string, string][]>(
    `return [...document.querySelectorAll(".track-item")].map((r) =>
       [r.querySelector(".track-item-title").textContent, r.querySelector(".track-item-meta").textContent]);`,
  );
}

// Whether the play button, the find button and Add Correction are off.
function controlsOff(driver: WebDriver) {
  return driver.executeScript<boolean[]>(
    `return [".btn-play-main", ".find-trigger", "[title='Capture correction at current timestamp (Press /)']"]
       .map((css) => document.querySelector(css).disabled);`,
  );
}

const CANNOT_OPEN = "Couldn't be opened. Select it again to retry.";

it("a missing file and a text file named .mp3 among good books: both are said, the good ones play, the text one loads once readable", async () => {
  const books = session.sandbox.books;
  const text = join(books, "Chapter Notes.mp3");
  writeFileSync(text, "Page 12, line 4: the narrator reads 'quite' for 'quiet'.\n".repeat(40));
  const missing = join(books, "Gone Away.mp3");
  const { driver } = await session.start({
    dialogAnswers: [[text, join(books, BOOK_TITLED), missing, join(books, BOOK_UNTAGGED)]],
  });
  await (await find(driver, '[title="Open Audio Files"]', "Open button")).click();

  // The first listed book is selected and will not load; then the file left out is named.
  await waitForMessage(driver, "Couldn't open audiobook");
  const loadFailure = await shownMessage(driver);
  expect(loadFailure).toMatchObject({ bold: ["Chapter Notes.mp3"] });
  expect(loadFailure.paragraphs[1]).toMatch(/^Unsupported format or corrupt audio: /);
  await confirmDialog(driver);
  await waitFor(driver, "the second message", async () =>
    (await textOf(driver, ".modal-dialog .modal-body strong")) === "Gone Away.mp3" ? true : null,
  );
  expect(await shownMessage(driver)).toEqual({
    title: "Couldn't open audiobook",
    bold: ["Gone Away.mp3"],
    paragraphs: ["Gone Away.mp3", `File does not exist: ${missing}`],
  });
  await confirmDialog(driver);
  await waitForNoDialog(driver);

  await waitForValue(driver, "the rows", async () => (await rows(driver)).map(([title]) => title), [
    "Chapter Notes",
    TITLED_TITLE,
    UNTAGGED_TITLE,
  ]);
  await waitForValue(driver, "the failed row", async () => (await rows(driver))[0][1], "Couldn't be opened");
  await waitForText(driver, ".track-main-artist", CANNOT_OPEN);
  await waitForValue(driver, "the controls", () => controlsOff(driver), [true, true, true]);
  await screenshot(driver, "failed-open-header-and-row");
  // Its keys do nothing and say nothing (with the focus on no button, which Space would press).
  await driver.executeScript("document.activeElement?.blur();");
  await press(driver, " ", "/");
  await answersDelivered(driver);
  expect(await textOf(driver, ".modal-dialog")).toBeNull();
  expect(await textOf(driver, ".note-input-box")).toBeNull();
  expect((await audioStatus(driver)).is_playing).toBe(false);

  // A good book plays; the failed one's row still says so.
  await (await elementReading(driver, ".track-item", ".track-item-title", TITLED_TITLE)).click();
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  await waitForValue(driver, "the controls", () => controlsOff(driver), [false, false, false]);
  await startPlaying(driver);
  expect((await rows(driver))[0][1]).toBe("Couldn't be opened");

  // Once the file is a book, choosing it again loads it.
  copyFileSync(join(books, BOOK_TITLED), text);
  await (await elementReading(driver, ".track-item", ".track-item-title", "Chapter Notes")).click();
  // The header left the failure behind as soon as the good book played: wait on each part.
  await waitFor(driver, "the row without the failure", async () =>
    (await rows(driver))[0][1] !== "Couldn't be opened" ? true : null,
  );
  await waitFor(driver, "the header without the failure", async () =>
    (await textOf(driver, ".track-main-artist")) !== CANNOT_OPEN ? true : null,
  );
  await waitForValue(driver, "the controls", () => controlsOff(driver), [false, false, false]);
  expect((await audioStatus(driver)).current_track).toBe(text);
  expect(await textOf(driver, ".modal-dialog")).toBeNull();
});
