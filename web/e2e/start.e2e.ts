import { expect, it } from "vitest";
import { screenshot, sessionPerTest, waitForText } from "./harness";

const session = sessionPerTest();

it("starts with the main page and no book loaded", async () => {
  const { driver } = await session.start();
  expect(await driver.getTitle()).toBe("Ostrel");
  await waitForText(driver, ".track-main-title", "No Audio Loaded");
  await waitForText(driver, ".track-main-artist", "Open an audio file to start playing");
  await screenshot(driver, "start-empty");
});
