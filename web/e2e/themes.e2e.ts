import { expect, it } from "vitest";
import { By, type WebDriver } from "selenium-webdriver";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { find, screenshot, waitFor, waitForText, sessionPerTest } from "./harness";
import { clickCentred, escapeToWindow, openPreferences, waitForNoDialog } from "./steps";

const session = sessionPerTest();

// Each theme's page background and header, as the real web view computes them.
const THEME_COLOURS: Record<string, { base: string; header: string }> = {
  qm: { base: "rgb(255, 250, 240)", header: "rgb(139, 50, 52)" },
  mocha: { base: "rgb(30, 30, 46)", header: "rgb(17, 17, 27)" },
  latte: { base: "rgb(239, 241, 245)", header: "rgb(220, 224, 232)" },
  macchiato: { base: "rgb(36, 39, 58)", header: "rgb(24, 25, 38)" },
  frappe: { base: "rgb(48, 52, 70)", header: "rgb(35, 38, 52)" },
};

interface PageColours {
  theme: string | null;
  base: string;
  header: string;
}

function pageColours(driver: WebDriver): Promise<PageColours> {
  return driver.executeScript<PageColours>(`
    const header = document.querySelector(".main-header");
    return {
      theme: document.documentElement.getAttribute("data-theme"),
      base: getComputedStyle(document.body).backgroundColor,
      header: header ? getComputedStyle(header).backgroundColor : "",
    };`);
}

async function waitForTheme(driver: WebDriver, theme: string): Promise<void> {
  await waitFor(driver, `the ${theme} colours`, async () => {
    const c = await pageColours(driver);
    return c.theme === theme && c.base === THEME_COLOURS[theme].base && c.header === THEME_COLOURS[theme].header
      ? c
      : null;
  });
}

it("previews a theme from the Preferences, recolouring the window, and Cancel puts the saved one back", async () => {
  const { driver } = await session.start();
  await waitForTheme(driver, "qm");

  await openPreferences(driver);
  const mocha = await driver.findElement(By.xpath("//*[contains(@class,'theme-card')][.//*[text()='Catppuccin Mocha']]"));
  await mocha.click();
  await waitForTheme(driver, "mocha");
  expect(await mocha.getAttribute("class")).toContain("active");
  await screenshot(driver, "preferences-preview-mocha");

  await clickCentred(driver, ".modal-footer .btn-action:not(.primary)");
  await waitForTheme(driver, "qm");
  await waitForNoDialog(driver);

  // Escape leaves the same way.
  await openPreferences(driver);
  await (await find(driver, ".theme-card:nth-child(5)")).click();
  await waitForTheme(driver, "frappe");
  await escapeToWindow(driver);
  await waitForTheme(driver, "qm");
});

it("saves a chosen theme, which the next start opens with, and shows where the data is kept", async () => {
  let { driver } = await session.start();
  await openPreferences(driver);
  await waitForText(driver, ".prefs-data-folder code", join(session.sandbox.dataHome, "com.tarnhold.app"));
  await driver.executeScript("document.querySelector('.prefs-data-folder').scrollIntoView()");
  await screenshot(driver, "preferences-data-folder");
  await clickCentred(driver, ".theme-card:nth-child(3)");
  await clickCentred(driver, ".modal-footer .btn-action.primary");
  await waitForTheme(driver, "latte");
  await waitForNoDialog(driver);
  const stored = join(session.sandbox.dataHome, "com.tarnhold.app", "preferences.json");
  await waitFor(driver, "the stored theme", async () =>
    existsSync(stored) && JSON.parse(readFileSync(stored, "utf8")).theme === "latte" ? true : null,
  );
  // The next start, on the same data folder.
  ({ driver } = await session.start());
  await waitForText(driver, ".track-main-title", "No Audio Loaded");
  await waitForTheme(driver, "latte");
  await openPreferences(driver);
  expect(await (await find(driver, ".theme-card.active")).getText()).toContain("Catppuccin Latte");
});

it("draws the main page in each of the five themes", async () => {
  const { driver } = await session.start();
  for (const theme of Object.keys(THEME_COLOURS)) {
    await driver.executeScript("document.documentElement.setAttribute('data-theme', arguments[0])", theme);
    await waitForTheme(driver, theme);
    await screenshot(driver, `main-${theme}`);
  }
});
