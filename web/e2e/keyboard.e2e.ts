// The main page by keyboard alone in the real program: the book and chapter lists are one Tab
// stop each, on the current row, and their rows are chosen with the arrows and Enter;
// behind the Export dialog only playing and seeking act; Enter on the Preferences' Cancel and
// close buttons cancels; and the find bar gives the focus back when it closes.
import { copyFileSync, existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, BOOK_UNTAGGED, screenshot, sessionPerTest, TITLED_TITLE, UNTAGGED_TITLE, waitFor, waitForText } from "./harness";
import { answersDelivered, audioStatus, chord, contrast, focusPlace, Key, pageTheme, position, press, tabTo, waitForFocus } from "./steps";

const session = sessionPerTest({ books: true });

// The header's title, once every answer the page waited for has been drawn.
async function shownTitle(driver: WebDriver): Promise<string | null> {
  await answersDelivered(driver);
  return driver.executeScript<string | null>("return document.querySelector('.track-main-title')?.textContent ?? null;");
}

function storedTheme(dataHome: string): string | null {
  const file = join(dataHome, "com.tarnhold.app", "preferences.json");
  return existsSync(file) ? (JSON.parse(readFileSync(file, "utf8")) as { theme?: string }).theme ?? null : null;
}

interface AccessibleElement {
  getAriaRole(): Promise<string>;
  getAccessibleName(): Promise<string>;
}

interface RowRing {
  theme: string | null;
  outline: string;
  ring: string;
  behind: string; // the colour of the panel the ring is drawn on
}

// The focused row's outline and the panel colour around it, as the web view computes them.
function focusedRing(driver: WebDriver): Promise<RowRing> {
  return driver.executeScript<RowRing>(`
    const row = document.activeElement;
    const style = getComputedStyle(row);
    let panel = row.parentElement;
    while (panel && getComputedStyle(panel).backgroundColor === "rgba(0, 0, 0, 0)") panel = panel.parentElement;
    return {
      theme: document.documentElement.getAttribute("data-theme"),
      outline: style.outlineStyle + " " + style.outlineWidth,
      ring: style.outlineColor,
      behind: panel ? getComputedStyle(panel).backgroundColor : "",
    };`);
}

it("walks the books, chapters, Export and Preferences with the keyboard alone", async () => {
  const books = session.sandbox.books;
  // The second answer would add a third book, were Ctrl+O to act behind the Export dialog.
  const third = join(books, "Third Tone.wav");
  copyFileSync(join(books, BOOK_UNTAGGED), third);
  const { driver } = await session.start({
    dialogAnswers: [[join(books, BOOK_TITLED), join(books, BOOK_UNTAGGED)], [third]],
  });
  const dataHome = session.sandbox.dataHome;
  const rowCount = () => driver.executeScript<number>("return document.querySelectorAll('.track-item').length;");

  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  await waitFor(driver, "both rows", async () => ((await rowCount()) === 2 ? true : null));

  // One Tab stop per list, each on its current row: the book, then the chapter under 0:00.
  const passed = await tabTo(driver, ".track-item");
  expect(passed.at(-1)).toBe(`book: ${TITLED_TITLE}`);
  // The library has both calls; its type declarations lag behind.
  const row = (await driver.switchTo().activeElement()) as unknown as AccessibleElement;
  expect([await row.getAriaRole(), await row.getAccessibleName()]).toEqual(["option", TITLED_TITLE]);
  // Between the lists, the splitter that shares the height between them.
  await press(driver, Key.TAB);
  expect(await focusPlace(driver)).toBe("page: Drag to resize panels");
  await press(driver, Key.TAB);
  expect(await focusPlace(driver)).toBe("chapter: Chapter 1: The Storm");
  await press(driver, Key.TAB);
  expect(await focusPlace(driver)).not.toMatch(/^(book|chapter): /);
  await chord(driver, Key.SHIFT, Key.TAB);
  await chord(driver, Key.SHIFT, Key.TAB);
  await chord(driver, Key.SHIFT, Key.TAB);
  expect(await focusPlace(driver)).toBe(`book: ${TITLED_TITLE}`);
  const ring = await focusedRing(driver);
  expect(ring.outline).toBe("solid 2px");
  await screenshot(driver, "keyboard-focused-book-row-qm");

  // Arrows move the focus only; Enter selects as a click does.
  await press(driver, Key.ARROW_DOWN);
  expect(await focusPlace(driver)).toBe(`book: ${UNTAGGED_TITLE}`);
  expect(await shownTitle(driver)).toBe(TITLED_TITLE);
  await press(driver, Key.ENTER);
  await waitForText(driver, ".track-main-title", UNTAGGED_TITLE);
  expect(await focusPlace(driver)).toBe(`book: ${UNTAGGED_TITLE}`);
  expect(await driver.executeScript<string | null>("return document.activeElement.getAttribute('aria-current');")).toBe("true");
  await press(driver, Key.HOME);
  expect(await focusPlace(driver)).toBe(`book: ${TITLED_TITLE}`);
  await press(driver, Key.END);
  expect(await focusPlace(driver)).toBe(`book: ${UNTAGGED_TITLE}`);
  await press(driver, Key.ARROW_UP, Key.ENTER);
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  expect((await audioStatus(driver)).is_playing).toBe(false);

  // The chapters (past the splitter): Enter seeks to the row chosen, and the list's stop follows
  // the position.
  await press(driver, Key.TAB, Key.TAB);
  expect(await focusPlace(driver)).toBe("chapter: Chapter 1: The Storm");
  await press(driver, Key.ARROW_DOWN, Key.ARROW_DOWN);
  expect(await focusPlace(driver)).toBe("chapter: Chapter 3: The Ship");
  await press(driver, Key.ENTER);
  await waitFor(driver, "the seek to 0:40", async () => ((await position(driver)) === 40 ? true : null));
  await waitForText(driver, ".chapter-item.active .chapter-title", "Chapter 3: The Ship");
  await chord(driver, Key.SHIFT, Key.TAB);
  await chord(driver, Key.SHIFT, Key.TAB);
  await press(driver, Key.ARROW_DOWN);
  await press(driver, Key.ARROW_UP);
  await press(driver, Key.TAB, Key.TAB);
  expect(await focusPlace(driver)).toBe("chapter: Chapter 3: The Ship");

  // The find bar hands the focus back to the row it was opened from.
  await chord(driver, Key.CONTROL, "f");
  await waitForFocus(driver, "page: Type the digits — the colons are added for you. For example, 1 0 3 0 for 10:30.");
  await press(driver, "2", "5", Key.ENTER);
  await waitFor(driver, "the seek to 0:25", async () => ((await position(driver)) === 25 ? true : null));
  expect(await focusPlace(driver)).toBe("chapter: Chapter 3: The Ship");

  // A note, so that the Export button shows; then Export, reached by Tab.
  await press(driver, "/");
  await waitForFocus(driver, "page: Correction");
  await press(driver, "A word is missing");
  await chord(driver, Key.CONTROL, Key.ENTER);
  await waitForText(driver, ".notes-title", "Corrections and Comments (1)");
  await tabTo(driver, "button[title='Export Corrections and Comments']");
  await press(driver, Key.ENTER);
  await waitForFocus(driver, "dialog: box");
  await waitForText(driver, ".modal-dialog .modal-title", "Export Corrections and Comments");

  // Behind it, the keys that would close, open or change the book, or open a field or a dialog,
  // do nothing.
  await chord(driver, Key.CONTROL, "w");
  await chord(driver, Key.CONTROL, "o");
  await chord(driver, Key.CONTROL, "f");
  await press(driver, "/");
  await chord(driver, Key.CONTROL, ",");
  expect(await shownTitle(driver)).toBe(TITLED_TITLE);
  expect(await rowCount()).toBe(2);
  const shown = () =>
    driver.executeScript<Record<string, number>>(`
      const count = (css) => document.querySelectorAll(css).length;
      return { overlays: count(".modal-overlay"), findBar: count(".find-bar"), form: count(".note-input-box"), themes: count(".theme-card") };`);
  expect(await shown()).toEqual({ overlays: 1, findBar: 0, form: 0, themes: 0 });
  // Space and the seek keys still act.
  const before = await position(driver);
  await press(driver, Key.ARROW_RIGHT);
  await waitFor(driver, "the skip forward", async () => ((await position(driver)) === before + 10 ? true : null));
  await press(driver, Key.SPACE);
  await waitFor(driver, "playing", async () => ((await audioStatus(driver)).is_playing ? true : null));
  await press(driver, Key.SPACE);
  await waitFor(driver, "paused", async () => ((await audioStatus(driver)).is_playing ? null : true));
  await press(driver, Key.ESCAPE);
  await waitFor(driver, "the dialog to close", async () => ((await shown()).overlays === 0 ? true : null));
  expect(await shown()).toEqual({ overlays: 0, findBar: 0, form: 0, themes: 0 });
  expect(await rowCount()).toBe(2);

  // Preferences: Enter on Cancel, and on the close button, cancels the theme being previewed.
  for (const [button, css] of [
    ["Cancel", ".modal-footer .btn-action:not(.primary)"],
    ["the close button", ".modal-dialog button[title='Close']"],
  ]) {
    await chord(driver, Key.CONTROL, ",");
    await waitForFocus(driver, "dialog: box");
    await tabTo(driver, ".theme-card:nth-child(2)");
    await press(driver, Key.SPACE);
    await waitFor(driver, "the mocha preview", async () => ((await pageTheme(driver)) === "mocha" ? true : null));
    await tabTo(driver, css, { back: button !== "Cancel" });
    await press(driver, Key.ENTER);
    await waitFor(driver, `the saved theme back after ${button}`, async () =>
      (await pageTheme(driver)) === "qm" && (await shown()).overlays === 0 ? true : null,
    );
    await answersDelivered(driver);
    expect(storedTheme(dataHome), button).toBeNull();
  }

  // Enter on a card still saves; the focus goes back to the page, where a row takes it again.
  await chord(driver, Key.CONTROL, ",");
  await waitForFocus(driver, "dialog: box");
  await tabTo(driver, ".theme-card:nth-child(2)");
  await press(driver, Key.SPACE, Key.ENTER);
  await waitFor(driver, "the saved mocha theme", async () => (storedTheme(dataHome) === "mocha" ? true : null));
  expect(await pageTheme(driver)).toBe("mocha");
  await tabTo(driver, ".track-item", { back: true });
  expect(await focusPlace(driver)).toBe(`book: ${TITLED_TITLE}`);
  expect((await focusedRing(driver)).theme).toBe("mocha");
  await screenshot(driver, "keyboard-focused-book-row-mocha");
});

it("marks the keyboard's row with a ring that stands out in every theme", async () => {
  const { driver } = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_UNTAGGED)]] });
  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".track-main-title", UNTAGGED_TITLE);
  await tabTo(driver, ".track-item");
  const rings: RowRing[] = [];
  for (const theme of ["qm", "mocha", "latte", "macchiato", "frappe"]) {
    await driver.executeScript("document.documentElement.setAttribute('data-theme', arguments[0]);", theme);
    rings.push(await focusedRing(driver));
  }
  for (const ring of rings) {
    expect(ring.outline, ring.theme ?? "").toBe("solid 2px");
    // Non-text contrast of at least 3 to 1 against the panel the ring is drawn on.
    expect(contrast(ring.ring, ring.behind), `${ring.theme}: ${ring.ring} on ${ring.behind}`).toBeGreaterThanOrEqual(3);
  }
});
