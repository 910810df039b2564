import { afterEach, beforeEach, expect, it } from "vitest";
import { makeSandbox, screenshot, startProgram, waitForText, type Program, type Sandbox } from "./harness";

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

it("starts with the main page and no book loaded", async () => {
  program = await startProgram({ sandbox });
  const { driver } = program;
  expect(await driver.getTitle()).toBe("Ostrel");
  await waitForText(driver, ".track-main-title", "No Audio Loaded");
  await waitForText(driver, ".track-main-artist", "Open an audio file to start playing");
  await screenshot(driver, "start-empty");
});
