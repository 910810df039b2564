// The page's own menu bar in the real program: every menu opened with Alt and the arrows, a
// submenu, an item chosen with Enter, and the bar standing aside while a dialog is open.
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { find, screenshot, sessionPerTest, textOf, waitFor, waitForText } from "./harness";
import { answersDelivered, chord, Key, press } from "./steps";

const session = sessionPerTest();

const alt = (driver: WebDriver, key: string) => chord(driver, Key.ALT, key);

// The open menu's title and its highlighted entry, or null while the bar is closed.
function openMenu(driver: WebDriver): Promise<{ title: string; active: string | null } | null> {
  return driver.executeScript(`
    const title = document.querySelector('.menubar-title.open');
    if (!title) return null;
    const active = document.querySelector('.menubar-dropdown:not(.submenu) > .menubar-item.active > .menubar-label');
    return { title: title.textContent, active: active ? active.textContent : null };`);
}

async function expectOpen(driver: WebDriver, title: string, active: string | null): Promise<void> {
  let last: unknown = null;
  try {
    await waitFor(driver, `${title} open at ${active}`, async () => {
      last = await openMenu(driver);
      const m = last as { title: string; active: string | null } | null;
      return m && m.title === title && m.active === active ? true : null;
    });
  } catch (e) {
    throw new Error(`expected ${title} open at ${active}, saw ${JSON.stringify(last)}: ${String(e)}`);
  }
}

// Presses each step's key (none for the first) and checks the menu and entry it leaves open.
async function walk(driver: WebDriver, steps: [string | null, string, string][]): Promise<void> {
  for (const [key, title, active] of steps) {
    if (key) await press(driver, key);
    await expectOpen(driver, title, active);
  }
}

it("opens each menu with Alt and walks them with the arrows", async () => {
  const { driver } = await session.start();
  await find(driver, ".menubar");
  expect(await textOf(driver, ".menubar")).toBe("FileEditHelp");

  await alt(driver, "f");
  await walk(driver, [
    [null, "File", "Open…"],
    [Key.ARROW_RIGHT, "Edit", "Undo"],
    [Key.ARROW_RIGHT, "Help", "User's Guide"],
    [Key.ARROW_RIGHT, "File", "Open…"], // wraps around
    [Key.ARROW_LEFT, "Help", "User's Guide"],
  ]);
  await press(driver, Key.ESCAPE);
  await waitFor(driver, "the bar to close", async () => ((await openMenu(driver)) === null ? true : null));

  await alt(driver, "e");
  await walk(driver, [
    [null, "Edit", "Undo"],
    // Up from the first entry wraps to the last; "Find…" is skipped without a book.
    [Key.ARROW_UP, "Edit", "Preferences…"],
    [Key.ARROW_UP, "Edit", "Select All"],
  ]);
  await press(driver, Key.ESCAPE);

  // The recent list's submenu, shown with no recent files yet.
  await alt(driver, "f");
  await press(driver, Key.ARROW_DOWN);
  await expectOpen(driver, "File", "Open Recent");
  await press(driver, Key.ARROW_RIGHT);
  await waitForText(driver, ".menubar-dropdown.submenu .menubar-item", "No Recent Files");
  expect(await driver.executeScript("return document.querySelector('.menubar-dropdown.submenu .menubar-item').className")).toBe(
    "menubar-item disabled",
  );
  await screenshot(driver, "menu-file-open-recent");
  await press(driver, Key.ESCAPE); // the submenu only
  await expectOpen(driver, "File", "Open Recent");
  await press(driver, Key.ESCAPE);

  // Help → Keyboard Shortcuts with Enter: the bar closes and the dialog opens.
  await alt(driver, "h");
  await press(driver, Key.ARROW_DOWN);
  await expectOpen(driver, "Help", "Keyboard Shortcuts");
  await screenshot(driver, "menu-help-open");
  await press(driver, Key.ENTER);
  await find(driver, ".modal-overlay", "the shortcuts dialog");
  await waitFor(driver, "the bar to close", async () => ((await openMenu(driver)) === null ? true : null));

  // While a dialog is open, the bar leaves the keys alone: two frames after the key, it would show.
  await alt(driver, "f");
  await answersDelivered(driver);
  expect(await openMenu(driver)).toBeNull();
});
