// A book whose tag is crowded with ID3v2 chapter patterns, the most chapters any file can give
// (16 MiB of them read literally would be about a million): the book opens with its list cut at
// 10,000 chapters, the page goes on answering keys, and the program quits at Ctrl+Q. A book of
// 10,000 real chapters, one every 30 ms, playing: the chapter list draws only the rows in view,
// marks the chapter under the position, and is walked by keys as a whole list.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key, type WebDriver } from "selenium-webdriver";
import { expect, it } from "vitest";
import { makeChapteredBook, screenshot, sessionPerTest, textOf, waitFor } from "./harness";
import {
  activeChapter,
  chord,
  focusPlace,
  openCorrectionForm,
  openWithButton,
  press,
  startPlaying,
  tabTo,
  waitForFocus,
  waitForMessage,
  waitForNoDialog,
} from "./steps";

// At most the rows a tall list shows, and a few past its edges.
const MOST_DRAWN_ROWS = 60;

const drawnRows = (driver: WebDriver) => driver.executeScript<number>("return document.querySelectorAll('.chapter-item').length;");

const listTitled = (driver: WebDriver, title: string) =>
  waitFor(driver, "the chapter list's title", () =>
    driver.executeScript<boolean | null>(
      "return [...document.querySelectorAll('.panel-title')].some((e) => e.textContent === arguments[0]) || null;",
      title,
    ),
  );

const session = sessionPerTest();

// An ID3v2.3 tag holding one private frame of `body`.
function privateFrameTag(body: Buffer): Buffer {
  const frame = Buffer.alloc(10 + 2);
  frame.write("PRIV", 0, "latin1");
  frame.writeUInt32BE(body.length + 2, 4);
  frame.write("x", 10, "latin1"); // the owner, then its terminator
  const frameBytes = Buffer.concat([frame, body]);
  const header = Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 0]);
  for (let i = 0; i < 4; i++) header[6 + i] = (frameBytes.length >> (21 - 7 * i)) & 0x7f;
  return Buffer.concat([header, frameBytes]);
}

it("opens a book with a million chapter patterns, lists 10,000 and stays responsive", async () => {
  const tone = join(session.sandbox.books, "tone.mp3");
  execFileSync("ffmpeg", [
    ...["-nostdin", "-hide_banner", "-loglevel", "error", "-y"],
    ...["-f", "lavfi", "-i", "sine=frequency=440:duration=3"],
    ...["-c:a", "libmp3lame", "-b:a", "32k", "-write_id3v2", "0", tone],
  ]);
  // "CHAP" and 13 zero bytes, over and over, for the 16 MiB the chapter search reads.
  const patterns = Buffer.alloc(16 * 1024 * 1024);
  for (let at = 0; at + 17 <= patterns.length; at += 17) patterns.write("CHAP", at, "latin1");
  const book = join(session.sandbox.books, "many-chapters.mp3");
  writeFileSync(book, Buffer.concat([privateFrameTag(patterns), readFileSync(tone)]));

  const program = await session.start({ dialogAnswers: [[book]] });
  const { driver } = program;
  await openWithButton(driver, "many-chapters");
  await listTitled(driver, "Chapters (10000)");
  expect(await drawnRows(driver)).toBeLessThanOrEqual(MOST_DRAWN_ROWS);
  await startPlaying(driver);
  await screenshot(driver, "many-chapters-playing");
  expect(await textOf(driver, ".track-main-title")).toBe("many-chapters");
  await chord(driver, Key.CONTROL, "q").catch(() => {});
  await program.waitForExit();
});

// The chapter row the focus is on, where it lies against the list's view, and its place told.
function focusedRow(driver: WebDriver) {
  return driver.executeScript<{ place: string; inView: boolean; posinset: string | null; setsize: string | null }>(`
    const row = document.activeElement;
    const view = row.closest("[role=listbox]").getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return {
      place: row.querySelector(".chapter-title")?.textContent ?? "",
      inView: r.top >= view.top - 1 && r.bottom <= view.bottom + 1,
      posinset: row.getAttribute("aria-posinset"),
      setsize: row.getAttribute("aria-setsize"),
    };`);
}

it("a book of 10,000 chapters, one every 30 ms, playing: the list draws the rows in view and keys walk it whole", async () => {
  const book = makeChapteredBook(session.sandbox.books, 10_000, 30);
  const program = await session.start({ dialogAnswers: [[book]] });
  const { driver } = program;
  await openWithButton(driver, "Many Chapters");
  await listTitled(driver, "Chapters (10000)");
  await startPlaying(driver);
  // Past the first 100 chapters: the chapter under the position is marked, among few drawn rows.
  const marked = await waitFor(driver, "a chapter past the 100th marked", async () => {
    const title = await activeChapter(driver);
    return title && Number(title.split(" ")[1]) > 100 ? title : null;
  });
  expect(marked).toMatch(/^Chapter \d+$/);
  expect(await drawnRows(driver)).toBeLessThanOrEqual(MOST_DRAWN_ROWS);

  // Tab reaches the list on a marked row, scrolled into view; End and Home walk the whole list.
  await tabTo(driver, ".chapter-item");
  const reached = await focusedRow(driver);
  expect(Number(reached.place.split(" ")[1])).toBeGreaterThan(100);
  expect(reached.inView).toBe(true);
  expect([reached.posinset, reached.setsize]).toEqual([reached.place.split(" ")[1], "10000"]);
  await press(driver, Key.END);
  await waitForFocus(driver, "chapter: Chapter 10000");
  expect(await focusedRow(driver)).toEqual({ place: "Chapter 10000", inView: true, posinset: "10000", setsize: "10000" });
  await press(driver, Key.ARROW_UP);
  await waitForFocus(driver, "chapter: Chapter 9999");
  await press(driver, Key.HOME);
  await waitForFocus(driver, "chapter: Chapter 1");
  expect((await focusedRow(driver)).inView).toBe(true);
  expect(await drawnRows(driver)).toBeLessThanOrEqual(MOST_DRAWN_ROWS);
  await screenshot(driver, "many-chapters-30ms-playing");

  // "/" opens the form; with text typed, Ctrl+Q asks first.
  await openCorrectionForm(driver);
  await press(driver, "typed while playing");
  await chord(driver, Key.CONTROL, "q");
  await waitForMessage(driver, "Discard the unsaved correction?");
  await waitForFocus(driver, "dialog: Cancel");
  await press(driver, Key.ENTER);
  await waitForNoDialog(driver);
  expect(await focusPlace(driver)).toBe("page: Correction");
});
