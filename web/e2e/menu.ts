// Choosing an entry of the page's own menu bar, as a user does with the mouse.
import { By, type WebDriver } from "selenium-webdriver";
import { STEP_TIMEOUT_MS } from "./harness";
import { until } from "selenium-webdriver";

export async function chooseFromMenu(driver: WebDriver, menu: string, item: string): Promise<void> {
  const title = await driver.wait(
    until.elementLocated(By.xpath(`//button[contains(@class,"menubar-title")][normalize-space(.)="${menu}"]`)),
    STEP_TIMEOUT_MS,
    `no ${menu} menu`,
  );
  await title.click();
  const entry = await driver.wait(
    until.elementLocated(
      By.xpath(`//*[contains(@class,"menubar-item")][.//*[contains(@class,"menubar-label")][normalize-space(.)="${item}"]]`),
    ),
    STEP_TIMEOUT_MS,
    `no ${item} in the ${menu} menu`,
  );
  await entry.click();
}
