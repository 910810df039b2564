import { expect, it } from "vitest";
import { Key } from "selenium-webdriver";
import { find, screenshot, textOf, waitFor, waitForText, sessionPerTest } from "./harness";
import { centre, chooseMenuItem, press, waitForNoDialog } from "./steps";

const session = sessionPerTest();

it("lists the shortcuts with the saved seek steps, and Escape closes the list at once", async () => {
  const { driver } = await session.start();

  await chooseMenuItem(driver, "Help", "Keyboard Shortcuts");
  await find(driver, ".shortcuts-dialog");
  await waitForText(driver, ".shortcuts-group:first-child tr:nth-child(2) .shortcuts-action", "Jump back 5 seconds");
  await screenshot(driver, "shortcuts");
  await press(driver, Key.ESCAPE);
  await waitForNoDialog(driver);

  // A new backward step, saved in the Preferences, shows the next time the list opens.
  await chooseMenuItem(driver, "Edit", "Preferences…");
  const back = await find(driver, ".modal-dialog input[type=number]");
  await centre(driver, back);
  await driver.executeScript("arguments[0].focus(); arguments[0].select()", back);
  await press(driver, "15");
  await waitFor(driver, "the typed step", async () => ((await back.getAttribute("value")) === "15" ? true : null));
  await driver.executeScript("document.activeElement.blur()");
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
  await chooseMenuItem(driver, "Help", "Keyboard Shortcuts");
  await waitForText(driver, ".shortcuts-group:first-child tr:nth-child(2) .shortcuts-action", "Jump back 15 seconds");
});

it("shows the program's version in About and closes it with Enter", async () => {
  const { driver } = await session.start();
  await chooseMenuItem(driver, "Help", "About Ostrel");
  // The version comes from a command the page sent at its start; until it answers, a dash shows.
  const body = await waitFor(driver, "the version", async () => {
    const text = await textOf(driver, ".modal-dialog .modal-body");
    return text !== null && text !== "Version —" ? text : null;
  });
  expect(body).toMatch(/^Version \d+\.\d+\.\d+$/);
  expect(await textOf(driver, ".modal-dialog .modal-title")).toBe("Ostrel");
  await screenshot(driver, "about");
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
});
