// A reviewer's journeys in the real program: two books opened, played, sought and tuned;
// chapters and corrections with page and line, exported in each form; corrections shared with a
// second reviewer who imports them into their own data folder; and a quit after which the next
// start offers the saved position with the notes still there.
import { copyFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, expect, it } from "vitest";
import type { WebDriver, WebElement } from "selenium-webdriver";
import type { AudioStatus, Note } from "../src/lib/types";
import {
  BOOK_TITLED,
  BOOK_UNTAGGED,
  find,
  makeBooks,
  makeSandbox,
  screenshot,
  sessionPerTest,
  textOf,
  UNTAGGED_TITLE,
  waitFor,
  waitForText,
} from "./harness";
import {
  activeChapter,
  addCorrection,
  audioStatus,
  cardTexts,
  chooseMenuItem,
  chord,
  confirmDialog,
  dragPosition,
  elementReading,
  invoke,
  Key,
  openCorrectionForm,
  openWithButton,
  playedPast,
  position,
  press,
  resumeOffered,
  saveExport,
  showExport,
  waitForMessage,
  waitForNoDialog,
} from "./steps";

const TITLE = "The Lighthouse Keeper";
const CHAPTERS = ["Chapter 1: The Storm", "Chapter 2: The Lamp", "Chapter 3: The Ship"];

const session = sessionPerTest();

beforeEach(() => makeBooks(session.sandbox.books));

/** Waits until the audio engine's status satisfies `holds`, and answers that status. */
function engineReports(driver: WebDriver, what: string, holds: (status: AudioStatus) => boolean): Promise<AudioStatus> {
  return waitFor(driver, `the engine to report ${what}`, async () => {
    const status = await audioStatus(driver);
    return holds(status) ? status : null;
  });
}

/** Waits until the audio engine's position lies in [low, high] seconds, and answers it. */
async function enginePositionIn(driver: WebDriver, low: number, high: number): Promise<number> {
  const inRange = (s: AudioStatus) => s.current_time >= low && s.current_time <= high;
  const { current_time } = await engineReports(driver, `a position in [${low}, ${high}]`, inRange);
  return current_time;
}

/** Replaces a field's text the way a user does: select all, then type. */
async function retype(field: WebElement, text: string): Promise<void> {
  await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text) await field.sendKeys(text);
}

// The texts the elements show: written, or drawn from their data-text.
const texts = (driver: WebDriver, css: string) =>
  driver.executeScript<string[]>("return [...document.querySelectorAll(arguments[0])].map((e) => e.dataset.text ?? e.textContent);", css);


const notesOf = (driver: WebDriver, book: string) => invoke<Note[]>(driver, "get_track_notes", { filePath: book });

// What a reviewer sees of a note, and what travels in a corrections file.
const seen = ({ id, page, line, formatted_time, text }: Note) => ({ id, page, line, formatted_time, text });

it("opens two books, plays one, seeks by dragging and with the arrow keys, and sets speed and volume", async () => {
  const titled = join(session.sandbox.books, BOOK_TITLED);
  const untagged = join(session.sandbox.books, BOOK_UNTAGGED);
  const { driver } = await session.start({ dialogAnswers: [[titled], [untagged]] });

  // The first book opened becomes current; the second only joins the list.
  await openWithButton(driver, TITLE);
  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".sidebar-top-panel .panel-title", "Audio Files (2)");
  expect(await texts(driver, ".track-item-title")).toEqual([TITLE, UNTAGGED_TITLE]);
  expect(await textOf(driver, ".track-main-title")).toBe(TITLE);
  expect(await textOf(driver, ".track-item.active .track-item-title")).toBe(TITLE);

  await press(driver, " ");
  await playedPast(driver, 1);
  // From a quarter to half of the 60-second bar: the book goes on from the middle.
  await dragPosition(driver, 0.25, 0.5);
  const dragged = await enginePositionIn(driver, 29, 34);
  expect(Math.abs((await position(driver)) - dragged)).toBeLessThanOrEqual(2);
  expect((await audioStatus(driver)).is_playing).toBe(true);
  await waitForText(driver, ".chapter-item.active .chapter-title", CHAPTERS[1]);
  await screenshot(driver, "journeys-dragged-while-playing");

  // Paused, each arrow moves by the preferred step, in the page and in the engine.
  await press(driver, " ");
  await find(driver, '[title="Play (Space)"]', "Play button");
  const paused = (await audioStatus(driver)).current_time;
  await press(driver, Key.ARROW_RIGHT);
  await enginePositionIn(driver, paused + 9.9, paused + 10.1);
  await press(driver, Key.ARROW_LEFT);
  const back = await enginePositionIn(driver, paused + 4.9, paused + 5.1);
  await waitFor(driver, "the page to show the engine's position", async () =>
    (await position(driver)) === Math.round(back) ? true : null,
  );
  expect((await audioStatus(driver)).is_playing).toBe(false);

  // Speed: the pill pressed is the one marked and the engine's speed.
  await (await elementReading(driver, ".pill-option", "", "1.5x")).click();
  await waitForText(driver, ".pill-option.active", "1.5x");
  await engineReports(driver, "speed 1.5", (s) => s.speed === 1.5);

  // Volume: mute and unmute, then a click at about a third of the slider.
  await (await find(driver, '[title="Mute"]', "Mute button")).click();
  const unmute = await find(driver, '[title="Unmute"]', "Unmute button");
  await engineReports(driver, "volume 0", (s) => s.volume === 0);
  await unmute.click();
  await find(driver, '[title="Volume: 100%"]', "the full volume");
  await engineReports(driver, "volume 1", (s) => s.volume === 1);
  const slider = await find(driver, ".volume-slider");
  const { width } = await slider.getRect();
  await driver.actions().move({ origin: slider, x: Math.round(-width / 6), y: 0 }).click().perform();
  const volume = await waitFor(driver, "the new volume", async () => {
    const value = Number(await slider.getAttribute("value"));
    return value < 1 ? value : null;
  });
  expect(volume).toBeGreaterThan(0.2);
  expect(volume).toBeLessThan(0.45);
  expect(await slider.getAttribute("title")).toBe(`Volume: ${Math.round(volume * 100)}%`);
  await engineReports(driver, `volume ${volume}`, (s) => Math.abs(s.volume - volume) < 1e-3);

  // The second book, chosen in the list, loads paused at its start; speed and volume stay.
  await (await elementReading(driver, ".track-item", ".track-item-title", UNTAGGED_TITLE)).click();
  await waitForText(driver, ".track-main-title", UNTAGGED_TITLE);
  expect(await textOf(driver, ".track-main-artist")).toBe(BOOK_UNTAGGED);
  await waitForText(driver, ".progress-time:last-child", "00:00:20");
  const loaded = await engineReports(driver, "the second book loaded", (s) => s.current_track === untagged);
  expect(loaded).toMatchObject({ is_playing: false, speed: 1.5 });
  expect(loaded.current_time).toBeLessThan(0.5);
  expect(loaded.volume).toBeCloseTo(volume, 3);
  // A book without chapters has no chapters panel.
  expect(await textOf(driver, ".sidebar-middle-panel")).toBeNull();
  await press(driver, " ");
  await playedPast(driver, 1);
});

it("jumps between chapters; corrections with page and line are searched, edited, deleted and exported in each form", async () => {
  const book = join(session.sandbox.books, BOOK_TITLED);
  const out = (ext: string) => join(session.sandbox.root, `export.${ext}`);
  const { driver } = await session.start({ dialogAnswers: [[book], [out("tsv")], [out("json")], [out("md")]] });
  await openWithButton(driver, TITLE);
  expect(await texts(driver, ".chapter-item .chapter-title")).toEqual(CHAPTERS);
  expect(await activeChapter(driver)).toBe(CHAPTERS[0]);

  // A chapter row in the sidebar, then the chapter buttons; a correction at each chapter's start.
  await (await elementReading(driver, ".chapter-item", ".chapter-title", CHAPTERS[1])).click();
  await enginePositionIn(driver, 19.9, 20.1);
  await waitForText(driver, ".chapter-item.active .chapter-title", CHAPTERS[1]);
  expect(await addCorrection(driver, { page: "12", line: "3", text: "Reads 'lamp' as 'lump'." })).toBe("00:00:20");
  await (await find(driver, '[title="Next Chapter"]')).click();
  await enginePositionIn(driver, 39.9, 40.1);
  await waitForText(driver, ".chapter-item.active .chapter-title", CHAPTERS[2]);
  expect(await addCorrection(driver, { page: "13", line: "1", text: "A cough over the ship's name." })).toBe("00:00:40");
  // At a chapter's start the previous-chapter button goes to the chapter before.
  await (await find(driver, '[title="Previous Chapter"]')).click();
  await enginePositionIn(driver, 19.9, 20.1);
  await waitForText(driver, ".chapter-item.active .chapter-title", CHAPTERS[1]);
  await (await find(driver, '[title="Previous Chapter"]')).click();
  await enginePositionIn(driver, 0, 0.1);
  await waitForText(driver, ".chapter-item.active .chapter-title", CHAPTERS[0]);
  expect(await addCorrection(driver, { page: "1", text: "Opening words clipped." })).toBe("00:00:00");

  // A correction whose time is typed: it is stored at that time, in order.
  const text = await openCorrectionForm(driver);
  await retype(await find(driver, ".note-input-box input[aria-label='Timestamp']"), "0:50");
  await (await find(driver, ".note-input-box input[aria-label='Page number (optional)']")).sendKeys("14");
  await text.sendKeys("Page turn heard.");
  await (await find(driver, '.note-input-box [title="Save (Ctrl+Enter)"]')).click();
  await waitForText(driver, ".notes-title", "Corrections and Comments (4)");
  expect(await cardTexts(driver)).toEqual([
    "Opening words clipped.",
    "Reads 'lamp' as 'lump'.",
    "A cough over the ship's name.",
    "Page turn heard.",
  ]);

  // Search: a page matches whole, a time and a text in part.
  const search = await find(driver, "input[placeholder='Search corrections, timestamps, page or line...']");
  for (const [query, shown] of [
    ["12", ["Reads 'lamp' as 'lump'."]],
    ["1", ["Opening words clipped.", "A cough over the ship's name."]],
    ["00:00:4", ["A cough over the ship's name."]],
    ["LAMP", ["Reads 'lamp' as 'lump'."]],
  ] as const) {
    await retype(search, query);
    await waitFor(driver, `the cards found by ${query}`, async () =>
      JSON.stringify(await cardTexts(driver)) === JSON.stringify(shown) ? true : null,
    );
  }
  // The heading counts every note, whatever the search shows.
  expect(await textOf(driver, ".notes-title")).toBe("Corrections and Comments (4)");
  await retype(search, "");
  await waitFor(driver, "all cards again", async () => ((await cardTexts(driver)).length === 4 ? true : null));

  // Edit the chapter 3 correction: new page, line, time and text, saved with the Save button.
  const card = await elementReading(driver, ".note-card", ".note-content", "A cough over the ship's name.");
  await (await card.findElement({ css: "button[title='Edit Note']" })).click();
  const editRow = await find(driver, ".note-card textarea[aria-label='Correction']");
  const field = async (label: string, value: string) =>
    retype(await find(driver, `.note-card input[aria-label='${label}']`), value);
  await field("Page number (optional)", "13a");
  await field("Line number (optional)", "2");
  await field("Timestamp", "00:00:45");
  await retype(editRow, "A cough over 'Marianne'.");
  await (await find(driver, ".note-card button[title='Save']")).click();
  await waitFor(driver, "the edited card", async () =>
    (await cardTexts(driver)).includes("A cough over 'Marianne'.") ? true : null,
  );

  // Delete the first one: at once, without a question; with three left the search row goes.
  await (await find(driver, ".note-card button[title='Delete Note']")).click();
  await waitForText(driver, ".notes-title", "Corrections and Comments (3)");
  expect(await textOf(driver, "input[placeholder='Search corrections, timestamps, page or line...']")).toBeNull();
  const notes = await notesOf(driver, book);
  expect(notes.map(({ page, line, formatted_time, text }) => ({ page, line, formatted_time, text }))).toEqual([
    { page: "12", line: "3", formatted_time: "00:00:20", text: "Reads 'lamp' as 'lump'." },
    { page: "13a", line: "2", formatted_time: "00:00:45", text: "A cough over 'Marianne'." },
    { page: "14", line: "", formatted_time: "00:00:50", text: "Page turn heard." },
  ]);
  expect(notes.map((n) => n.timestamp)).toEqual([20, 45, 50]);

  // A card's time jumps there.
  const lastCard = await elementReading(driver, ".note-card", ".note-content", "Page turn heard.");
  await (await lastCard.findElement({ css: ".note-timestamp-badge" })).click();
  await enginePositionIn(driver, 49.9, 50.1);
  await waitForText(driver, ".chapter-item.active .chapter-title", CHAPTERS[2]);
  await screenshot(driver, "journeys-corrections");

  // Each form saved to a file holds exactly what the export command answers; the headers tick
  // travels with every form.
  await (await find(driver, "button[title='Export Corrections and Comments']")).click();
  await (await find(driver, ".export-checkbox input")).click();
  for (const [label, format, ext] of [
    ["Spreadsheet (TSV)", "tsv", "tsv"],
    ["JSON (technical)", "json", "json"],
    ["Formatted table", "table", "md"],
  ] as const) {
    const expected = await invoke<string>(driver, "export_track_notes", {
      notes,
      trackTitle: TITLE,
      format,
      includeHeaders: true,
    });
    await showExport(driver, label, expected);
    if (format === "table") await screenshot(driver, "journeys-export-table");
    await saveExport(driver);
    expect(readFileSync(out(ext), "utf8"), format).toBe(expected);
  }
  expect(readFileSync(out("tsv"), "utf8").split("\n")[0]).toBe("Page\tLine\tTimestamp\tCorrection");
  expect(JSON.parse(readFileSync(out("json"), "utf8")).map(seen)).toEqual(notes.map(seen));
});

it("shares corrections with a second reviewer, who imports them into their copy and is warned off another recording", async () => {
  const book = join(session.sandbox.books, BOOK_TITLED);
  const shared = join(session.sandbox.root, `${TITLE} - corrections.json`);
  let { driver } = await session.start({ dialogAnswers: [[book], [shared]] });
  await openWithButton(driver, TITLE);
  await addCorrection(driver, { page: "2", line: "7", text: "Breath before 'storm'." });
  await press(driver, Key.ARROW_RIGHT);
  await enginePositionIn(driver, 9.9, 10.1);
  await addCorrection(driver, { page: "3", text: "Misread: 'keeper' for 'keeps'." });
  await press(driver, Key.ARROW_RIGHT);
  await enginePositionIn(driver, 19.9, 20.1);
  await addCorrection(driver, { text: "Level drops here." });

  await chooseMenuItem(driver, "File", "Share Corrections File…");
  expect(await waitForMessage(driver, "Corrections file saved")).toBe(
    `Saved 3 corrections to ${TITLE} - corrections.json.` +
      "Send this file to the other reviewer. They open the same audiobook and choose File → Import Corrections File….",
  );
  await confirmDialog(driver);
  await waitForNoDialog(driver);
  const sent = (await notesOf(driver, book)).map(seen);
  expect(JSON.parse(readFileSync(shared, "utf8")).notes.map(seen)).toEqual(sent);

  // The second reviewer, in a program of their own (the first one ends), with a data folder and
  // a copy of the book of their own.
  const secondReviewer = makeSandbox(session.sandbox.root);
  const theirBook = join(secondReviewer.books, BOOK_TITLED);
  const theirOther = join(secondReviewer.books, BOOK_UNTAGGED);
  copyFileSync(book, theirBook);
  copyFileSync(join(session.sandbox.books, BOOK_UNTAGGED), theirOther);
  ({ driver } = await session.start({
    sandbox: secondReviewer,
    dialogAnswers: [[theirBook, theirOther], [shared], [shared], [shared]],
  }));
  await openWithButton(driver, TITLE);
  await waitForText(driver, ".notes-title", "Corrections and Comments (0)");

  await chooseMenuItem(driver, "File", "Import Corrections File…");
  expect(await waitForMessage(driver, "Import corrections")).toBe(`Import 3 corrections from ${TITLE} - corrections.json?`);
  expect(await textOf(driver, ".modal-dialog .btn-action.primary")).toBe("Import");
  await screenshot(driver, "journeys-import-question");
  await confirmDialog(driver);
  expect(await waitForMessage(driver, "Corrections imported")).toBe("Added 3 corrections.");
  await confirmDialog(driver);
  await waitForNoDialog(driver);
  await waitForText(driver, ".notes-title", "Corrections and Comments (3)");
  expect(await cardTexts(driver)).toEqual(sent.map((n) => n.text));
  expect((await notesOf(driver, theirBook)).map(seen)).toEqual(sent);
  await screenshot(driver, "journeys-second-reviewer-notes");

  // The same file again brings nothing new.
  await chooseMenuItem(driver, "File", "Import Corrections File…");
  expect(await waitForMessage(driver, "Nothing to import")).toBe("All 3 corrections in this file are already in your list.");
  await confirmDialog(driver);
  await waitForNoDialog(driver);
  await waitForText(driver, ".notes-title", "Corrections and Comments (3)");

  // Into another recording, the import warns; Escape leaves that book's notes as they were.
  await (await elementReading(driver, ".track-item", ".track-item-title", UNTAGGED_TITLE)).click();
  await waitForText(driver, ".track-main-title", UNTAGGED_TITLE);
  await waitForText(driver, ".notes-title", "Corrections and Comments (0)");
  await chooseMenuItem(driver, "File", "Import Corrections File…");
  expect(await waitForMessage(driver, "Different recording")).toBe(
    `These corrections were made for a different recording (${BOOK_TITLED}), not the audiobook that is open now. ` +
      `Their timestamps may not line up.Import 3 corrections from ${TITLE} - corrections.json?`,
  );
  expect(await textOf(driver, ".modal-dialog .btn-action.primary")).toBe("Import Anyway");
  await press(driver, Key.ESCAPE);
  await waitForNoDialog(driver);
  expect(await notesOf(driver, theirOther)).toEqual([]);
  expect(await textOf(driver, ".notes-title")).toBe("Corrections and Comments (0)");
});

it("quits with Ctrl+Q while playing; the next start offers the saved position and shows the notes", async () => {
  const book = join(session.sandbox.books, BOOK_TITLED);
  const first = await session.start({ dialogAnswers: [[book]] });
  let { driver } = first;
  await openWithButton(driver, TITLE);
  await addCorrection(driver, { page: "5", line: "11", text: "Chair creak under the first line." });
  await (await elementReading(driver, ".chapter-item", ".chapter-title", CHAPTERS[1])).click();
  await enginePositionIn(driver, 19.9, 20.1);
  await press(driver, " ");
  await playedPast(driver, 21);
  // Starting a correction pauses the book.
  const at = await addCorrection(driver, { text: "Lamp hum audible." });
  expect(await textOf(driver, ".btn-play-main[title='Play (Space)']")).not.toBeNull();
  expect(at >= "00:00:21").toBe(true);
  await press(driver, " ");
  await playedPast(driver, 23);
  const quitAt = await position(driver);
  // The window may be gone before the key's release is delivered.
  await chord(driver, Key.CONTROL, "q").catch(() => {});
  await first.waitForExit();

  // No book opens by itself; the recent list holds it.
  ({ driver } = await session.start());
  await waitForText(driver, ".track-main-title", "No Audio Loaded");
  await chooseMenuItem(driver, "File", BOOK_TITLED, "Open Recent");
  const offered = await resumeOffered(driver);
  // Quitting pauses first; the time shown is rounded down to whole seconds.
  expect(offered).toBeGreaterThanOrEqual(quitAt - 1);
  expect(offered).toBeLessThanOrEqual(quitAt + 5);
  expect(await textOf(driver, ".modal-dialog")).toContain(`You previously listened to ${TITLE} up to`);
  // The notes show while the question is open.
  await waitForText(driver, ".notes-title", "Corrections and Comments (2)");
  expect(await cardTexts(driver)).toEqual(["Chair creak under the first line.", "Lamp hum audible."]);
  await screenshot(driver, "journeys-resume-with-notes");

  await confirmDialog(driver);
  await waitForNoDialog(driver);
  await enginePositionIn(driver, offered, offered + 1);
  expect((await audioStatus(driver)).is_playing).toBe(false);
  await waitForText(driver, ".chapter-item.active .chapter-title", CHAPTERS[1]);
  expect(await texts(driver, ".note-card .note-ref")).toEqual(["5", "11", "—", "—"]);
});
