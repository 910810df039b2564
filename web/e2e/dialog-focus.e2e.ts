// The keyboard inside dialogs in the real program: Tab never leaves a dialog for the page
// behind its overlay, and Escape still closes a dialog however often Tab was pressed.
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, find, screenshot, sessionPerTest, textOf, TITLED_TITLE, waitForText } from "./harness";
import { answersDelivered, chooseMenuItem, invoke, Key, openWithButton, press, waitForNoDialog } from "./steps";

const session = sessionPerTest({ books: true });

// Where the focus is: inside the dialog box, behind the overlay, or on nothing.
function focusPlace(driver: WebDriver): Promise<string> {
  return driver.executeScript<string>(`
    const at = document.activeElement;
    if (!at || at === document.body) return "nothing";
    return at.closest(".modal-dialog") ? "dialog" : "behind: " + at.outerHTML.slice(0, 80);`);
}

async function tabTimes(driver: WebDriver, times: number): Promise<string[]> {
  const places: string[] = [];
  for (let i = 0; i < times; i++) {
    await press(driver, Key.TAB);
    places.push(await focusPlace(driver));
  }
  return places;
}

it("keeps ten Tabs and Enter inside the Export dialog: no note behind it is deleted", async () => {
  const book = join(session.sandbox.books, BOOK_TITLED);
  const { driver } = await session.start({ dialogAnswers: [[book]] });
  for (let i = 0; i < 9; i++) {
    const seconds = i * 5;
    await invoke(driver, "add_track_note", {
      note: {
        id: `note-${i}`,
        track_path: book,
        page: String(i + 1),
        line: "",
        timestamp: seconds,
        formatted_time: `00:00:${String(seconds).padStart(2, "0")}`,
        text: `Correction ${i + 1}`,
        created_at: 1700000000000 + i,
      },
    });
  }
  await openWithButton(driver, TITLED_TITLE);
  await waitForText(driver, ".notes-title", "Corrections and Comments (9)");

  await (await find(driver, "button[title='Export Corrections and Comments']", "Export button")).click();
  await find(driver, ".export-preview");
  expect(await focusPlace(driver)).toBe("dialog");
  expect(await tabTimes(driver, 10)).toEqual(Array(10).fill("dialog"));
  await screenshot(driver, "export-after-ten-tabs");
  await press(driver, Key.ENTER);
  await press(driver, Key.ESCAPE);
  await waitForNoDialog(driver);
  // A delete the Enter had sent would be answered and drawn by now.
  await answersDelivered(driver);

  expect(await textOf(driver, ".notes-title")).toBe("Corrections and Comments (9)");
  expect(await driver.executeScript<number>("return document.querySelectorAll('.note-card').length;")).toBe(9);
  const stored = await invoke<unknown[]>(driver, "get_track_notes", { filePath: book });
  expect(stored).toHaveLength(9);
});

it.each([
  ["Keyboard Shortcuts", ".shortcuts-dialog"],
  ["About Ostrel", ".modal-dialog"],
])("closes %s with Escape after four Tabs", async (item, box) => {
  const { driver } = await session.start();
  await chooseMenuItem(driver, "Help", item);
  await find(driver, box);
  expect(await tabTimes(driver, 4)).toEqual(Array(4).fill("dialog"));
  await press(driver, Key.ESCAPE);
  await waitForNoDialog(driver);
});
