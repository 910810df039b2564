// Books that cannot be played in the real program: a file that is no audio, a book deleted while
// it plays, and a machine whose audio device cannot be opened. Each says so in a message, and
// the page goes on working afterwards.
import { rmSync, writeFileSync } from "node:fs";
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
  waitForText,
} from "./harness";
import {
  chord,
  confirmDialog,
  elementReading,
  Key,
  playedPast,
  pressOpen,
  progressBar,
  startPlaying,
  shownMessage,
  waitForMessage,
  waitForNoDialog,
} from "./steps";

const session = sessionPerTest({ books: true });

async function expectMessage(driver: WebDriver, title: string, name: string, error: RegExp): Promise<void> {
  await waitForMessage(driver, title);
  const shown = await shownMessage(driver);
  expect(shown).toMatchObject({ title, bold: [name] });
  expect(shown.paragraphs).toHaveLength(2);
  expect(shown.paragraphs[0]).toBe(name);
  expect(shown.paragraphs[1]).toMatch(error);
}

// The page takes another book and plays it: opened while the failed one is current, it is listed
// and chosen from the list.
async function playsAnotherBook(driver: WebDriver, title: string): Promise<void> {
  await chord(driver, Key.CONTROL, "o");
  await (await elementReading(driver, ".track-item", ".track-item-title", title)).click();
  await waitForText(driver, ".track-main-title", title);
  await startPlaying(driver);
  await playedPast(driver, 1);
  expect(await textOf(driver, ".modal-dialog")).toBeNull();
}

it("a text file named .mp3 says it couldn't be opened, and another book plays afterwards", async () => {
  const name = "Chapter Notes.mp3";
  const fake = join(session.sandbox.books, name);
  writeFileSync(fake, "Page 12, line 4: the narrator reads 'quite' for 'quiet'.\n".repeat(40));
  const { driver } = await session.start({ dialogAnswers: [[fake], [join(session.sandbox.books, BOOK_TITLED)]] });
  await pressOpen(driver);
  await expectMessage(driver, "Couldn't open audiobook", name, /^Unsupported format or corrupt audio: /);
  await screenshot(driver, "unplayable-open-message");
  await confirmDialog(driver);
  await waitForNoDialog(driver);
  await playsAnotherBook(driver, TITLED_TITLE);
});

it("a book deleted while it plays says it couldn't be played when sought, and another book plays afterwards", async () => {
  const titled = join(session.sandbox.books, BOOK_TITLED);
  const { driver } = await session.start({ dialogAnswers: [[titled], [join(session.sandbox.books, BOOK_UNTAGGED)]] });
  await pressOpen(driver);
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  await startPlaying(driver);
  await playedPast(driver, 1);
  rmSync(titled);
  const { at } = await progressBar(driver);
  await driver.actions().move(at(0.75)).press().release().perform();
  await expectMessage(driver, "Couldn't play audiobook", BOOK_TITLED, /^Cannot open file: /);
  await confirmDialog(driver);
  await waitForNoDialog(driver);
  await playsAnotherBook(driver, UNTAGGED_TITLE);
});

it("with an audio device that cannot be opened, opening says so, Play stays off, and the book can be closed", async () => {
  // ALSA with a configuration that defines no device: it cannot open one on any machine.
  const noDevices = join(session.sandbox.root, "asound.conf");
  writeFileSync(noDevices, "");
  const { driver } = await session.start({
    dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)]],
    environment: { SDL_AUDIODRIVER: "alsa", ALSA_CONFIG_PATH: noDevices },
  });
  await pressOpen(driver);
  await expectMessage(driver, "Couldn't open audiobook", BOOK_TITLED, /^Audio device error: /);
  await confirmDialog(driver);
  await waitForNoDialog(driver);
  // The book says it could not be opened, and Play is off instead of failing on every press.
  expect(await textOf(driver, ".track-main-artist")).toBe(
    "Couldn't be opened. Select it again to retry.",
  );
  expect(await (await find(driver, ".btn-play-main[title='Play (Space)']", "Play button")).isEnabled()).toBe(false);
  await chord(driver, Key.CONTROL, "w");
  await waitForText(driver, ".track-main-title", "No Audio Loaded");
});
