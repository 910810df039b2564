import { expect, it } from "vitest";
import { By, Key, error, type WebDriver } from "selenium-webdriver";
import { chooseMenuItem, escapeToWindow, openPreferences, otherWindow, press } from "./steps";
import { find, screenshot, textOf, waitFor, sessionPerTest } from "./harness";

const session = sessionPerTest();

async function openGuideWindow(driver: WebDriver, mainHandle: string): Promise<string> {
  await chooseMenuItem(driver, "Help", "User's Guide");
  const guide = await otherWindow(driver, mainHandle);
  await driver.switchTo().window(guide);
  return guide;
}

function themeAndBackground(driver: WebDriver): Promise<string> {
  return driver.executeScript<string>(
    "return document.documentElement.getAttribute('data-theme') + ' ' + getComputedStyle(document.body).backgroundColor",
  );
}

async function waitForThemeIn(driver: WebDriver, handle: string, expected: string): Promise<void> {
  await driver.switchTo().window(handle);
  await waitFor(driver, `the guide in ${expected}`, async () =>
    (await themeAndBackground(driver)) === expected ? true : null,
  );
}

it("opens the guide in its own window, follows a previewed theme and closes with Escape", async () => {
  const { driver } = await session.start();
  const main = await driver.getWindowHandle();

  const guide = await openGuideWindow(driver, main);
  expect(await driver.getTitle()).toBe("Ostrel Application User's Guide");
  await find(driver, ".guide-window h1");
  expect(await textOf(driver, ".guide-window h1")).toBe("Welcome to Ostrel");
  expect(await driver.findElements(By.css(".guide-window table"))).not.toHaveLength(0);
  expect(await driver.findElements(By.css(".guide-missing"))).toHaveLength(0);
  // The guide's picture is part of the page build and shows.
  await waitFor(driver, "the guide's picture to load", () =>
    driver.executeScript<number | null>(
      "const img = document.querySelector('.guide-window img.guide-image'); return img && img.complete && img.naturalWidth > 0 ? img.naturalWidth : null;",
    ),
  );
  expect(await textOf(driver, ".guide-window")).not.toContain("Could not load guide");
  await waitForThemeIn(driver, guide, "qm rgb(255, 250, 240)");
  await screenshot(driver, "guide-qm");
  await driver.executeScript("document.querySelector('.guide-window .guide-figure').scrollIntoView()");
  await screenshot(driver, "guide-picture");
  await driver.executeScript("document.querySelectorAll('.guide-window table')[2].scrollIntoView()");
  await screenshot(driver, "guide-preferences-table");

  // A theme previewed in the Preferences shows in the guide at once, and Cancel takes it back.
  await driver.switchTo().window(main);
  await openPreferences(driver);
  await (await find(driver, ".theme-card:nth-child(2)")).click();
  await waitForThemeIn(driver, guide, "mocha rgb(30, 30, 46)");
  await screenshot(driver, "guide-mocha");
  await driver.switchTo().window(main);
  await escapeToWindow(driver);
  await waitForThemeIn(driver, guide, "qm rgb(255, 250, 240)");

  // Escape in the guide closes its window; the main window stays.
  await press(driver, Key.ESCAPE).catch((e: unknown) => {
    // The window the key went to closed under the driver, as it should.
    if (!(e instanceof error.NoSuchWindowError)) throw e;
  });
  await driver.switchTo().window(main);
  await waitFor(driver, "the guide window to close", async () =>
    (await driver.getAllWindowHandles()).length === 1 ? true : null,
  );
  expect(await driver.getAllWindowHandles()).toEqual([main]);
});
