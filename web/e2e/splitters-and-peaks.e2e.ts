// What the mouse did alone, by keys in the real window at its smallest size: the sidebar's width
// and the split between its lists move with the arrows, Home and End, without seeking, the split
// telling the range it keeps, and the
// VU meter's static peaks are reset from a button.
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, sessionPerTest, TITLED_TITLE, waitFor, waitForText, waitForValue } from "./harness";
import { chord, focusPlace, Key, playedPast, playing, position, press, tabTo } from "./steps";

const session = sessionPerTest({ books: true });

const WIDTH_SPLITTER = "[role=separator][aria-label='Sidebar width']";
const LIST_SPLITTER = "[role=separator][aria-label='Height of the book list']";

function sizes(driver: WebDriver) {
  return driver.executeScript<{ width: number; valueNow: string | null; range: (string | null)[]; books: number }>(`
    return {
      width: document.querySelector(".sidebar").getBoundingClientRect().width,
      valueNow: document.activeElement.getAttribute("aria-valuenow"),
      range: ["aria-valuemin", "aria-valuemax"].map((name) => document.activeElement.getAttribute(name)),
      books: document.querySelector(".sidebar-top-panel").getBoundingClientRect().height,
    };`);
}

it("the sidebar's splitters move by keys alone and the page does not seek", async () => {
  const { driver } = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)]] });
  await driver.manage().window().setRect({ width: 800, height: 550 });
  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  const at = await position(driver);

  await tabTo(driver, WIDTH_SPLITTER);
  expect(await focusPlace(driver)).toBe("page: Drag to resize sidebar");
  const widthAfter = async (keys: string[], width: number) => {
    await press(driver, ...keys);
    await waitForValue(driver, "the sidebar's width", async () => (await sizes(driver)).width, width);
    expect((await sizes(driver)).valueNow).toBe(String(width));
  };
  await widthAfter([Key.ARROW_RIGHT, Key.ARROW_RIGHT], 352);
  await widthAfter([Key.ARROW_LEFT], 336);
  await widthAfter([Key.HOME], 180);
  // As wide as it goes here, where the main column keeps the 320 px it needs.
  await widthAfter([Key.END], 480);

  await tabTo(driver, LIST_SPLITTER, { back: true });
  const before = (await sizes(driver)).books;
  await press(driver, Key.ARROW_DOWN);
  await waitFor(driver, "a taller book list", async () => (Math.abs((await sizes(driver)).books - (before + 16)) <= 1 ? true : null));
  await press(driver, Key.HOME);
  await waitFor(driver, "the book list at its least", async () => (Math.abs((await sizes(driver)).books - 80) <= 1 ? true : null));
  // The range it tells is the one it keeps: Home and End reach its ends, each panel 80 px.
  const { range, valueNow } = await sizes(driver);
  const [least, most] = range.map(Number);
  expect(least).toBeGreaterThan(0);
  expect(most).toBe(100 - least);
  expect(valueNow).toBe(String(least));
  await press(driver, Key.END);
  await waitForValue(driver, "the book list's share", async () => (await sizes(driver)).valueNow, String(most));

  // Neither splitter's arrows reached the page's seek keys.
  expect(await position(driver)).toBe(at);
});

it("the VU meter's static peaks are reset with Enter on its button", async () => {
  const { driver } = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)]] });
  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  const peaks = () => driver.executeScript<number>("return document.querySelectorAll('.vu-static-peak').length;");
  await press(driver, Key.SPACE);
  await playing(driver, true);
  await playedPast(driver, 1);
  await press(driver, Key.SPACE);
  await playing(driver, false);
  await waitFor(driver, "the static peaks", async () => ((await peaks()) === 2 ? true : null));

  await tabTo(driver, "button[aria-label='Reset the static peaks']");
  await press(driver, Key.ENTER);
  await waitFor(driver, "no static peaks", async () => ((await peaks()) === 0 ? true : null));
});
