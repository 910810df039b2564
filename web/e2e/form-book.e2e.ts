// The correction form in the real program keeps the book it was opened for: selecting another
// book leaves it naming its own, a note saved then goes into that book and the page says so, and
// closing a book whose form holds typed text asks first.
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, BOOK_UNTAGGED, TITLED_TITLE, UNTAGGED_TITLE, find, screenshot, sessionPerTest, textOf, waitFor, waitForText, waitForValue } from "./harness";
import {
  cardTexts,
  chord,
  confirmDialog,
  elementReading,
  Key,
  openCorrectionForm,
  playedPast,
  startPlaying,
  waitForMessage,
  waitForNoDialog,
} from "./steps";

const session = sessionPerTest({ books: true });

const hint = (driver: WebDriver) => textOf(driver, ".note-input-box > div > span");

async function selectBook(driver: WebDriver, title: string): Promise<void> {
  await (await elementReading(driver, ".track-item", ".track-item-title", title)).click();
  await waitForText(driver, ".track-main-title", title);
}

it("a form left open while another book is chosen names its book, saves into it and says so", async () => {
  const books = session.sandbox.books;
  const { driver } = await session.start({ dialogAnswers: [[join(books, BOOK_TITLED), join(books, BOOK_UNTAGGED)]] });
  await (await find(driver, '[title="Open Audio Files"]', "Open button")).click();
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  await startPlaying(driver);
  await playedPast(driver, 2);

  const text = await openCorrectionForm(driver);
  const time = await (await find(driver, ".note-input-box input[aria-label='Timestamp']")).getAttribute("value");
  await text.sendKeys("narrator skips a line");
  expect(await hint(driver)).toBe("New correction — Page and Line can be left blank.");

  await selectBook(driver, UNTAGGED_TITLE);
  await waitForText(driver, ".note-input-box > div > span", `New correction for ${TITLED_TITLE} — Page and Line can be left blank.`);
  expect(await (await find(driver, ".note-input-box textarea")).getAttribute("value")).toBe("narrator skips a line");
  await screenshot(driver, "form-names-its-book");

  await (await find(driver, ".note-input-box textarea")).click();
  await chord(driver, Key.CONTROL, Key.ENTER);
  const body = await waitForMessage(driver, "Correction saved");
  expect(body).toBe(`Saved to ${TITLED_TITLE}, the audiobook it was started in.`);
  await screenshot(driver, "form-saved-into-its-book");
  await confirmDialog(driver);
  await waitForNoDialog(driver);
  await waitForValue(driver, "the form", () => textOf(driver, ".note-input-box"), null);
  await waitForValue(driver, "the untagged book's cards", () => cardTexts(driver), []);

  await selectBook(driver, TITLED_TITLE);
  await waitFor(driver, "the note in its book", async () =>
    (await cardTexts(driver)).includes("narrator skips a line") ? true : null,
  );
  expect(await textOf(driver, ".note-card .note-timestamp-badge")).toBe(time);
});

it("closing a book whose form holds typed text asks: Cancel keeps both, Close Book closes the book and its form", async () => {
  const books = session.sandbox.books;
  const { driver } = await session.start({ dialogAnswers: [[join(books, BOOK_TITLED), join(books, BOOK_UNTAGGED)]] });
  await (await find(driver, '[title="Open Audio Files"]', "Open button")).click();
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  const text = await openCorrectionForm(driver);
  await text.sendKeys("half a thought");

  await chord(driver, Key.CONTROL, "w");
  const body = await waitForMessage(driver, "Discard the unsaved correction?");
  expect(body).toBe(`The correction you were typing for ${TITLED_TITLE} has not been saved. Closing the book discards it.`);
  await (await find(driver, ".modal-dialog .modal-footer .btn-action:not(.primary)", "Cancel")).click();
  await waitForNoDialog(driver);
  expect(await textOf(driver, ".track-main-title")).toBe(TITLED_TITLE);
  expect(await (await find(driver, ".note-input-box textarea")).getAttribute("value")).toBe("half a thought");

  await chord(driver, Key.CONTROL, "w");
  await waitForMessage(driver, "Discard the unsaved correction?");
  expect(await textOf(driver, ".modal-dialog .btn-action.primary")).toBe("Close Book");
  await confirmDialog(driver);
  await waitForText(driver, ".track-main-title", "No Audio Loaded");
  await waitForValue(driver, "the form", () => textOf(driver, ".note-input-box"), null);
  await waitForValue(
    driver,
    "the rows",
    () =>
      driver.executeScript<string[]>(
        "return [...document.querySelectorAll('.track-item .track-item-title')].map((e) => e.textContent);",
      ),
    [UNTAGGED_TITLE],
  );
});
