// A listener's first journey: open a book through the file dialog, play it, quit, and on the
// next start be offered to resume where playback stopped.
import { join } from "node:path";
import { afterEach, beforeEach, expect, it } from "vitest";
import {
  BOOK_TITLED,
  find,
  makeBooks,
  makeSandbox,
  screenshot,
  startProgram,
  textOf,
  waitFor,
  type Program,
  type Sandbox,
} from "./harness";
import { Key, chord, confirmDialog, openWithButton, playedPast, position, resumeOffered, waitForNoDialog } from "./steps";

let sandbox: Sandbox;
let program: Program | undefined;

beforeEach(() => {
  sandbox = makeSandbox();
  makeBooks(sandbox.books);
});

afterEach(async () => {
  await program?.stop();
  program = undefined;
  sandbox.remove();
});

it("opens a book, plays it, and after quitting offers to resume at the saved position", async () => {
  const book = join(sandbox.books, BOOK_TITLED);
  program = await startProgram({ sandbox, dialogAnswers: [[book]] });
  let driver = program.driver;

  await openWithButton(driver, "The Lighthouse Keeper");
  expect(await textOf(driver, ".track-main-artist")).toBe("Ada Marsh");
  expect(await position(driver)).toBe(0);

  await (await find(driver, '[title="Play (Space)"]', "Play button")).click();
  await find(driver, '[title="Pause (Space)"]', "Pause button");
  // Past the resume threshold of 5 s, and still moving.
  const early = await playedPast(driver, 5);
  await waitFor(driver, "the position to advance", async () => ((await position(driver)) > early ? true : null));
  await screenshot(driver, "journey-playing");

  // Quitting pauses first, which records the position the program stops at.
  const quitAt = await position(driver);
  // The window may be gone before the key's release is delivered.
  await chord(driver, Key.CONTROL, "q").catch(() => {});
  await program.waitForExit();
  program = undefined;

  program = await startProgram({ sandbox, dialogAnswers: [[book]] });
  driver = program.driver;
  await (await find(driver, '[title="Open Audio Files"]', "Open button")).click();
  const saved = await resumeOffered(driver);
  expect(saved).toBeGreaterThan(5);
  expect(Math.abs(saved - quitAt)).toBeLessThanOrEqual(1);
  expect(await textOf(driver, ".modal-dialog")).toContain("You previously listened to The Lighthouse Keeper up to");
  await screenshot(driver, "journey-resume-question");

  await confirmDialog(driver);
  await waitForNoDialog(driver);
  expect(Math.abs((await position(driver)) - saved)).toBeLessThanOrEqual(1);
  await find(driver, '[title="Play (Space)"]', "Play button of a book loaded paused");
});
