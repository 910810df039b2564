// Closing a book again and again, as a reviewer does, with the status poll under way: nothing of
// the closed book may come back into the player once it has gone.
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, STEP_TIMEOUT_MS, TITLED_TITLE, sessionPerTest, waitForText } from "./harness";
import { answersDelivered, audioStatus, chord, Key, progressBar, startPlaying } from "./steps";

const session = sessionPerTest({ books: true });

const ROUNDS = 20;
// Twenty rounds of opening, playing and closing outlast the usual test time on a busy machine.
const TEST_TIMEOUT_MS = ROUNDS * 2 * STEP_TIMEOUT_MS;

// The two time readouts, the label over the bar, and whether the bar takes a drag.
function player(driver: WebDriver) {
  return driver.executeScript<{ times: string[]; label: boolean; dragging: boolean }>(
    `return {
       times: [...document.querySelectorAll(".progress-time")].map((e) => e.textContent),
       label: document.querySelector(".progress-label") !== null,
       dragging: document.querySelector(".progress-hit.dragging") !== null,
     };`,
  );
}

const CLOSED = { times: ["00:00:00", "00:00:00"], label: false, dragging: false };

it(`after each of ${ROUNDS} closes, playing or paused, the readouts are at zero and the bar does nothing`, async () => {
  const book = join(session.sandbox.books, BOOK_TITLED);
  const { driver } = await session.start({ dialogAnswers: Array.from({ length: ROUNDS }, () => [book]) });
  for (let round = 1; round <= ROUNDS; round++) {
    const playing = round % 2 === 1;
    await chord(driver, Key.CONTROL, "o");
    await waitForText(driver, ".track-main-title", TITLED_TITLE);
    await waitForText(driver, ".progress-time:last-child", "00:01:00");
    if (playing) await startPlaying(driver);
    await chord(driver, Key.CONTROL, "w");
    await waitForText(driver, ".track-main-title", "No Audio Loaded");
    // A status answer asked for before the close arrives by now.
    await answersDelivered(driver);
    expect(await player(driver), `round ${round} (${playing ? "playing" : "paused"})`).toEqual(CLOSED);

    const engine = await audioStatus(driver);
    const { at } = await progressBar(driver);
    const press = driver.actions({ async: true });
    await press.move(at(0.5)).press().perform();
    expect(await player(driver), `round ${round}, bar held`).toEqual(CLOSED);
    await press.release().perform();
    await answersDelivered(driver);
    expect(await player(driver), `round ${round}, bar released`).toEqual(CLOSED);
    // No seek reached the engine, which still holds the closed book, paused.
    expect(await audioStatus(driver)).toMatchObject({ is_playing: false, current_time: engine.current_time });
  }
}, TEST_TIMEOUT_MS);
