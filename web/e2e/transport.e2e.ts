// The transport panels in the real program: drag seeking, chapter jumps, the go-to-time bar,
// and screenshots of a playing book in a light and a dark theme.
import { expect, it } from "vitest";
import { By, Key, type WebDriver } from "selenium-webdriver";
import { join } from "node:path";
import type { TrackInfo } from "../src/lib/types";
import { BOOK_TITLED, find, screenshot, sessionPerTest, textOf, waitFor, waitForText } from "./harness";
import { activeChapter, invoke, openTitledBook, progressBar, pageTheme, playedPast, position, secondsOf, startPlaying } from "./steps";

const session = sessionPerTest({ books: true });

// The 60-second book with a cover and chapters at 0, 20 and 40 s, opened and loaded paused.
async function openBook(): Promise<WebDriver> {
  const { driver } = await openTitledBook(session);
  await waitForText(driver, ".progress-time:last-child", "00:01:00");
  return driver;
}

const shownPosition = async (driver: WebDriver) => secondsOf(await textOf(driver, ".progress-time"));

// The position the native side reports, as the slider announces it once no target is held.
function waitForPositionNear(driver: WebDriver, target: number, within = 1): Promise<number> {
  return waitFor(driver, `a position near ${target} s`, async () => {
    const now = await position(driver);
    return Math.abs(now - target) <= within ? now : null;
  });
}

it("dragging the progress bar moves the position with the pointer and seeks on release", async () => {
  const driver = await openBook();
  const { bar, width, at } = await progressBar(driver);

  const actions = driver.actions({ async: true });
  await actions.move(at(0.25)).press().perform();
  expect(await driver.findElement(By.css(".progress-hit")).getAttribute("class")).toContain("dragging");
  expect(Math.abs((await shownPosition(driver)) - 15)).toBeLessThanOrEqual(1);

  await actions.move(at(0.75)).perform();
  expect(Math.abs((await shownPosition(driver)) - 45)).toBeLessThanOrEqual(1);
  expect(Math.abs(secondsOf(await textOf(driver, ".progress-label")) - 45)).toBeLessThanOrEqual(1);
  const fill = await driver.executeScript<string>("return document.querySelector('.progress-fill').style.width;");
  expect(Math.abs(parseFloat(fill) - 75)).toBeLessThan(2);

  // Past the bar's end, the captured pointer holds the position at the end.
  await actions.move({ origin: bar, x: Math.round(width / 2 + 80), y: 0 }).perform();
  expect(await shownPosition(driver)).toBe(60);

  await actions.move(at(0.75)).release().perform();
  expect(await driver.findElement(By.css(".progress-hit")).getAttribute("class")).not.toContain("dragging");
  await waitForPositionNear(driver, 45);
  await waitForText(driver, ".chapter-item.active .chapter-title", "Chapter 3: The Ship");
  // Once the hold is over the native position is what shows.
  await driver.sleep(1800);
  expect(Math.abs((await shownPosition(driver)) - 45)).toBeLessThanOrEqual(1);
});

it("a chapter row jumps to its start and becomes the marked chapter", async () => {
  const driver = await openBook();
  expect(await activeChapter(driver)).toBe("Chapter 1: The Storm");
  await (await find(driver, ".chapter-item[title='Seek to 00:00:20']")).click();
  await waitForPositionNear(driver, 20, 0.5);
  await waitForText(driver, ".progress-time", "00:00:20");
  await waitForText(driver, ".chapter-item.active .chapter-title", "Chapter 2: The Lamp");
});

it("the find bar goes to a typed time", async () => {
  const driver = await openBook();
  await (await find(driver, ".find-trigger")).click();
  const input = await find(driver, ".find-bar-input");
  await waitFor(driver, "the field to have focus", async () =>
    (await driver.executeScript<boolean>("return document.activeElement === document.querySelector('.find-bar-input');"))
      ? true
      : null,
  );
  // The pre-filled position is selected, so the digits replace it; the colon comes by itself.
  await input.sendKeys("4", "2");
  expect(await input.getAttribute("value")).toBe("42");
  await input.sendKeys("a", ":");
  expect(await input.getAttribute("value")).toBe("42");
  await input.sendKeys(Key.BACK_SPACE, "3", "5");
  expect(await input.getAttribute("value")).toBe("4:35");
  await input.sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, "2");
  expect(await input.getAttribute("value")).toBe("42");
  await input.sendKeys(Key.ENTER);
  expect(await driver.findElements(By.css(".find-bar"))).toHaveLength(0);
  await waitForPositionNear(driver, 42, 0.5);
  await waitForText(driver, ".progress-time", "00:00:42");
  await waitForText(driver, ".chapter-item.active .chapter-title", "Chapter 3: The Ship");
});

it("the cover shows in the header and in the book's row from one small picture, not the whole one", async () => {
  const driver = await openBook();
  const shown = await waitFor(driver, "both cover pictures", () =>
    driver.executeScript<{ src: string; width: number; height: number; shownWidth: number }[] | null>(
      `const pictures = [document.querySelector('.main-header img'), document.querySelector('.track-item img')];
       if (pictures.some((p) => !p || !p.complete || p.naturalWidth === 0)) return null;
       return pictures.map((p) => ({ src: p.getAttribute('src'), width: p.naturalWidth, height: p.naturalHeight,
         shownWidth: p.getBoundingClientRect().width }));`,
    ),
  );
  const ratio = await driver.executeScript<number>("return window.devicePixelRatio;");
  const book = await invoke<TrackInfo>(driver, "scan_track_metadata", { filePath: join(session.sandbox.books, BOOK_TITLED) });
  // The book's cover is 240 px square: the small picture is twice the header's 52 px.
  expect(book.artwork_data_url).toMatch(/^data:image\/png;base64,/);
  expect(shown.map((p) => p.shownWidth)).toEqual([52, 32]);
  expect(shown[1].src).toBe(shown[0].src);
  expect(shown[0].src).not.toBe(book.artwork_data_url);
  expect(shown[0].src).toMatch(/^data:image\/png;base64,/);
  expect([shown[0].width, shown[0].height]).toEqual([Math.ceil(104 * ratio), Math.ceil(104 * ratio)]);
});

it("screenshots: a playing book with chapters and a cover, default and dark theme", async () => {
  const driver = await openBook();
  await startPlaying(driver);
  // The meter shows levels once the first polls while playing have arrived.
  await find(driver, ".vu-dynamic-peak", "a dynamic peak marker");
  await playedPast(driver, 2);
  expect(await pageTheme(driver)).toBe("qm");
  await screenshot(driver, "transport-playing-qm");

  await (await find(driver, "[title^='Switch Theme']")).click();
  await waitFor(driver, "the mocha theme", async () => ((await pageTheme(driver)) === "mocha" ? true : null));
  await driver.sleep(400); // the header's colours fade over 0.15 s
  await screenshot(driver, "transport-playing-mocha");
  expect(await find(driver, ".btn-play-main[title='Pause (Space)']")).toBeTruthy();
});
