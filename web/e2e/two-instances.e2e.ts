import { afterEach, expect, it } from "vitest";
import { Key } from "selenium-webdriver";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { find, makeSandbox, screenshot, startProgram, waitFor, type Program, type Sandbox } from "./harness";
import { centre, clickCentred, openPreferences, press, waitForNoDialog } from "./steps";

// Two instances of the program on one data folder, as a user with two windows has them.
let programs: Program[] = [];
let sandbox: Sandbox | undefined;
afterEach(async () => {
  for (const program of programs) await program.stop();
  programs = [];
  sandbox?.remove();
  sandbox = undefined;
});

function storedPreferences(folder: Sandbox): { theme?: string; seek_backward_sec?: number } | null {
  const stored = join(folder.dataHome, "com.tarnhold.app", "preferences.json");
  return existsSync(stored) ? JSON.parse(readFileSync(stored, "utf8")) : null;
}

it("keeps both windows' preference changes, and a window opened later shows both", async () => {
  const shared = (sandbox = makeSandbox());
  const first = await startProgram({ sandbox: shared });
  programs.push(first);
  const second = await startProgram({ sandbox: shared });
  programs.push(second);

  // The first window saves a theme...
  await openPreferences(first.driver);
  await clickCentred(first.driver, ".theme-card:nth-child(2)");
  await clickCentred(first.driver, ".modal-footer .btn-action.primary");
  await waitForNoDialog(first.driver);
  await waitFor(first.driver, "the first window's theme stored", async () =>
    storedPreferences(shared)?.theme === "mocha" ? true : null,
  );

  // ...then the second, which still holds the old theme, saves a backward seek step.
  await openPreferences(second.driver);
  const back = await find(second.driver, ".modal-dialog input[type=number]");
  await centre(second.driver, back);
  await second.driver.executeScript("arguments[0].focus(); arguments[0].select()", back);
  await press(second.driver, "15");
  await waitFor(second.driver, "the typed step", async () => ((await back.getAttribute("value")) === "15" ? true : null));
  await second.driver.executeScript("document.activeElement.blur()");
  await press(second.driver, Key.ENTER);
  await waitForNoDialog(second.driver);
  await waitFor(second.driver, "the second window's step stored", async () =>
    storedPreferences(shared)?.seek_backward_sec === 15 ? true : null,
  );
  expect(storedPreferences(shared)?.theme).toBe("mocha");

  for (const program of programs) await program.stop();
  programs = [];
  const later = await startProgram({ sandbox: shared });
  programs.push(later);
  await waitFor(later.driver, "the first window's theme", async () =>
    (await later.driver.executeScript("return document.documentElement.getAttribute('data-theme')")) === "mocha"
      ? true
      : null,
  );
  await openPreferences(later.driver);
  const step = await find(later.driver, ".modal-dialog input[type=number]");
  expect(await step.getAttribute("value")).toBe("15");
  await screenshot(later.driver, "two-instances-both-preferences");
});
