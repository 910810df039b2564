import { afterEach, beforeEach, expect, it } from "vitest";
import { By, Key, type WebDriver } from "selenium-webdriver";
import { find, makeSandbox, screenshot, startProgram, textOf, waitFor, waitForText, type Program, type Sandbox } from "./harness";
import { chooseFromMenu } from "./menu";

let sandbox: Sandbox;
let program: Program | undefined;

beforeEach(() => {
  sandbox = makeSandbox();
});

afterEach(async () => {
  await program?.stop();
  program = undefined;
  sandbox.remove();
});

async function waitUntilClosed(driver: WebDriver): Promise<void> {
  await waitFor(driver, "the dialog to close", async () =>
    (await driver.findElements(By.css(".modal-overlay"))).length === 0 ? true : null,
  );
}

it("lists the shortcuts with the saved seek steps, and Escape closes the list at once", async () => {
  program = await startProgram({ sandbox });
  const { driver } = program;

  await chooseFromMenu(driver, "Help", "Keyboard Shortcuts");
  await find(driver, ".shortcuts-dialog");
  await waitForText(driver, ".shortcuts-group:first-child tr:nth-child(2) .shortcuts-action", "Jump back 5 seconds");
  await screenshot(driver, "shortcuts");
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitUntilClosed(driver);

  // A new backward step, saved in the Preferences, shows the next time the list opens.
  await chooseFromMenu(driver, "Edit", "Preferences…");
  const back = await find(driver, ".modal-dialog input[type=number]");
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", back);
  await driver.executeScript("arguments[0].focus(); arguments[0].select()", back);
  await driver.actions().sendKeys("15").perform();
  await waitFor(driver, "the typed step", async () => ((await back.getAttribute("value")) === "15" ? true : null));
  await driver.executeScript("document.activeElement.blur()");
  await driver.actions().sendKeys(Key.ENTER).perform();
  await waitUntilClosed(driver);
  await chooseFromMenu(driver, "Help", "Keyboard Shortcuts");
  await waitForText(driver, ".shortcuts-group:first-child tr:nth-child(2) .shortcuts-action", "Jump back 15 seconds");
});

it("shows the program's version in About and closes it with Enter", async () => {
  program = await startProgram({ sandbox });
  const { driver } = program;
  await chooseFromMenu(driver, "Help", "About Ostrel");
  await find(driver, ".modal-dialog .modal-body");
  expect(await textOf(driver, ".modal-dialog .modal-title")).toBe("Ostrel");
  expect(await textOf(driver, ".modal-dialog .modal-body")).toMatch(/^Version \d+\.\d+\.\d+$/);
  await screenshot(driver, "about");
  await driver.actions().sendKeys(Key.ENTER).perform();
  await waitUntilClosed(driver);
});
