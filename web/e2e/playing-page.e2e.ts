// What a playing book changes on the main page: while the status answers arrive (40 a second),
// only the time readouts, the progress bar and the meter may change, the progress bar only when
// it moves by a pixel or a half second, and no task goes through a MessagePort (which this web
// view carries through another process); a log of the page's DOM mutations shows it in the real
// window.
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { find, saveFigures, screenshot, sessionPerTest, waitFor, waitForText } from "./harness";
import { addCorrection, openTitledBook, playedPast, position, startPlaying } from "./steps";

const session = sessionPerTest({ books: true });

// The parts of the page that nothing about a playing book touches, and two that change with
// every answer, which show that the log sees changes at all.
const QUIET_PARTS = {
  "volume slider": ".volume-slider",
  "speed pills": ".segmented-pills",
  "sidebar rows": ".track-item, .chapter-item",
  "notes panel": ".notes-container",
};
const MOVING_PARTS = { "progress fill": ".progress-fill", "VU meter": ".vu-meter-container" };

// Installs the log: each attribute change, text change and added or removed node, counted by
// the part it happened in and, for attributes, by the attribute's name; and the animation
// frames seen meanwhile, and the messages posted through any MessagePort.
async function startMutationLog(driver: WebDriver): Promise<void> {
  await driver.executeScript(
    `
    const parts = arguments[0];
    const log = { counts: {}, frames: 0, portMessages: 0 };
    window.__mutationLog = log;
    const post = MessagePort.prototype.postMessage;
    log.restorePorts = () => (MessagePort.prototype.postMessage = post);
    MessagePort.prototype.postMessage = function (...args) {
      if (window.__mutationLog === log) log.portMessages++;
      return post.apply(this, args);
    };
    const partOf = (node) => {
      const element = node.nodeType === 1 ? node : node.parentElement;
      for (const [name, css] of Object.entries(parts)) {
        if (element && element.closest(css)) return name;
      }
      return "elsewhere";
    };
    const count = (key) => (log.counts[key] = (log.counts[key] ?? 0) + 1);
    log.take = (records) => {
      for (const r of records) {
        const what = r.type === "attributes" ? "attribute " + r.attributeName : r.type;
        count(partOf(r.target) + ": " + what);
      }
    };
    log.observer = new MutationObserver(log.take);
    log.observer.observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
    const frame = () => {
      log.frames++;
      if (window.__mutationLog === log) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    `,
    { ...QUIET_PARTS, ...MOVING_PARTS },
  );
}

interface MutationLog {
  counts: Record<string, number>;
  frames: number;
  portMessages: number;
}

async function stopMutationLog(driver: WebDriver): Promise<MutationLog> {
  return driver.executeScript(`
    const log = window.__mutationLog;
    log.take(log.observer.takeRecords());
    log.observer.disconnect();
    log.restorePorts();
    window.__mutationLog = null;
    return { counts: log.counts, frames: log.frames, portMessages: log.portMessages };
  `);
}

it("while a book plays for 10 s, only the time, the progress and the meter change", async () => {
  const { driver } = await openTitledBook(session);
  // A card in the notes panel, so that its rows are there to be watched.
  await addCorrection(driver, { page: "3", text: "a word misread" });
  await startPlaying(driver);
  await find(driver, ".vu-dynamic-peak", "the meter showing levels");
  // The book's chapters start at 0, 20 and 40 s: ten seconds from the second one's start stay
  // in it, so no chapter row has a reason to change either.
  await (await find(driver, ".chapter-item[title='Seek to 00:00:20']")).click();
  await waitForText(driver, ".chapter-item.active .chapter-title", "Chapter 2: The Lamp");
  const start = await waitFor(driver, "the position past 20 s", async () => {
    const p = await position(driver);
    return p >= 20 && p < 25 ? p : null;
  });

  await startMutationLog(driver);
  await playedPast(driver, start + 5);
  const end = await playedPast(driver, start + 10);
  const { counts, frames, portMessages } = await stopMutationLog(driver);
  // The fill's width in device pixels of the whole book, and the book's length.
  const { barDevicePx, duration } = await driver.executeScript<{ barDevicePx: number; duration: number }>(`
    const bar = document.querySelector(".progress-bar").getBoundingClientRect().width * devicePixelRatio;
    return { barDevicePx: bar, duration: Number(document.querySelector(".progress-hit").getAttribute("aria-valuemax")) };
  `);
  await screenshot(driver, "playing-page-after-10-s");

  const lines = Object.entries(counts)
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([key, n]) => `${key}: ${n}`);
  saveFigures("playing-page-mutations", [
    `over ${frames} animation frames, from ${start} s to ${end} s:`,
    ...lines,
    `messages through a MessagePort: ${portMessages}`,
  ]);

  const changed = (part: string, what = "attribute") =>
    Object.entries(counts)
      .filter(([key]) => key.startsWith(`${part}: ${what}`))
      .reduce((sum, [, n]) => sum + n, 0);
  // The log works: the fill moves, each frame the meter.
  expect(changed("progress fill")).toBeGreaterThan(0);
  expect(changed("VU meter")).toBeGreaterThan(0);
  // The fill changes when it has grown by a device pixel or at a half second, not with each of
  // the 40 answers a second (the positions read are whole seconds, hence the 2 s of slack).
  const pixelsCrossed = ((end - start + 2) / duration) * barDevicePx;
  expect(changed("progress fill")).toBeLessThanOrEqual(Math.ceil(pixelsCrossed) + 2 * (end - start + 2));
  expect(portMessages).toBe(0);
  // Nothing at all changes in the quiet parts: no attribute, no text, no node.
  expect(Object.fromEntries(Object.keys(QUIET_PARTS).map((part) => [part, changed(part, "")]))).toEqual(
    Object.fromEntries(Object.keys(QUIET_PARTS).map((part) => [part, 0])),
  );
});

// The meter is drawn on every frame while a book plays: inside a box that scrolls, the web view
// paints and composites it as part of that box's scrolled layer, at a third more CPU per frame.
it("the meter, drawn on every frame, lies in no box that scrolls", async () => {
  const { driver } = await openTitledBook(session);
  await startPlaying(driver);
  await find(driver, ".vu-dynamic-peak", "the meter showing levels");
  const scrollers = await driver.executeScript<string[]>(`
    const found = [];
    for (let box = document.querySelector(".vu-meter-container").parentElement; box; box = box.parentElement) {
      const style = getComputedStyle(box);
      if (/auto|scroll/.test(style.overflowX + style.overflowY)) found.push(box.className || box.tagName);
    }
    return found;`);
  expect(scrollers).toEqual([]);
});
