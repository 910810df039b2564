// Fault journeys in the real program: damaged data files at start, a crash while playing, a
// book that disappears while open, hostile corrections files, and the guide window ending
// with the main window.
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, BOOK_UNTAGGED, TITLED_TITLE, find, screenshot, sessionPerTest, textOf, waitFor, waitForText } from "./harness";
import {
  addCorrection,
  answersDelivered,
  chooseMenuItem,
  confirmDialog,
  fingerprintOf,
  invoke,
  openTitledBook,
  openWithButton,
  otherWindow,
  pageTheme,
  playedPast,
  position,
  press,
  pressOpen,
  resumeOffered,
  waitForMessage,
  waitForNoDialog,
} from "./steps";

const session = sessionPerTest({ books: true });

const dataFolder = () => join(session.sandbox.dataHome, "com.tarnhold.app");
const notesCount = (driver: WebDriver) => textOf(driver, ".notes-title");
// The theme that preferences.json holds; null while there is no such file.
const savedTheme = (): string | null => {
  const file = join(dataFolder(), "preferences.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")).theme : null;
};

// Every data file left in the folder reads as JSON: none is torn.
function expectDataFilesWhole(): void {
  const files = [
    ...readdirSync(dataFolder()).map((f) => join(dataFolder(), f)),
    ...(existsSync(join(dataFolder(), "corrections"))
      ? readdirSync(join(dataFolder(), "corrections")).map((f) => join(dataFolder(), "corrections", f))
      : []),
  ].filter((f) => f.endsWith(".json"));
  expect(files.length).toBeGreaterThan(0);
  for (const f of files) expect(() => JSON.parse(readFileSync(f, "utf8")), f).not.toThrow();
}

it("sets damaged preferences, history and notes files aside at start and stays usable", async () => {
  const book = join(session.sandbox.books, BOOK_TITLED);
  mkdirSync(join(dataFolder(), "corrections"), { recursive: true });
  writeFileSync(join(dataFolder(), "preferences.json"), '{"theme": "mocha",');
  writeFileSync(join(dataFolder(), "history.json"), "\u0000\u0001 not json");
  const notesFile = join(dataFolder(), "corrections", `${fingerprintOf(book)}.json`);
  writeFileSync(notesFile, '{"format": "ostrel-corrections", "version": 1, "book": ');

  const { driver } = await session.start({ dialogAnswers: [[book]] });
  // The default preferences are in force, and the history starts empty: no resume question.
  expect(await pageTheme(driver)).toBe("qm");
  await openWithButton(driver, TITLED_TITLE);
  await waitForText(driver, ".notes-title", "Corrections and Comments (0)");
  expect(await textOf(driver, ".modal-dialog")).toBeNull();

  const aside = readdirSync(dataFolder());
  expect(aside.some((f) => f.startsWith("preferences.json.corrupt-"))).toBe(true);
  expect(aside.some((f) => f.startsWith("history.json.corrupt-"))).toBe(true);
  expect(readdirSync(join(dataFolder(), "corrections")).some((f) => f.startsWith(`${fingerprintOf(book)}.json.corrupt-`))).toBe(
    true,
  );

  // Notes, preferences and positions are written anew.
  await addCorrection(driver, { text: "After a damaged start", saveWithButton: true });
  await waitForText(driver, ".notes-title", "Corrections and Comments (1)");
  await (await find(driver, '[title^="Switch Theme"]')).click();
  await waitFor(driver, "the saved theme", async () => (savedTheme() === "mocha" ? true : null));
  expect(JSON.parse(readFileSync(notesFile, "utf8")).notes[0].text).toBe("After a damaged start");
  await screenshot(driver, "faults-damaged-files-usable");
});

it("says a preference change that could not be saved, and shows the theme the program holds", async () => {
  // Something that is no lock file stands where the preferences' lock file goes.
  const lock = join(dataFolder(), ".preferences.json.ostrel-lock");
  mkdirSync(lock, { recursive: true });
  const { driver } = await session.start();
  expect(await pageTheme(driver)).toBe("qm");
  await (await find(driver, '[title^="Switch Theme"]')).click();
  const body = await waitForMessage(driver, "Couldn't save preferences");
  expect(body).toContain(`Failed to save ${join(dataFolder(), "preferences.json")}: ${lock}: Is a directory`);
  await waitFor(driver, "the theme the program holds", async () => ((await pageTheme(driver)) === "qm" ? true : null));
  await screenshot(driver, "faults-preferences-not-saved");
  await confirmDialog(driver);
  await waitForNoDialog(driver);
  expect(savedTheme()).toBeNull();

  // Once it can be, the same change is saved.
  rmSync(lock, { recursive: true });
  await (await find(driver, '[title^="Switch Theme"]')).click();
  await waitFor(driver, "the saved theme", async () => (savedTheme() === "mocha" ? true : null));
  expect(await pageTheme(driver)).toBe("mocha");
});

it("resumes after being killed while playing, within the auto-save interval, with no data file torn", async () => {
  const program = await openTitledBook(session);
  let driver = program.driver;
  await press(driver, " ");
  const killedAt = await playedPast(driver, 13);
  program.kill();
  await program.stop();
  expectDataFilesWhole();

  ({ driver } = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)]] }));
  await pressOpen(driver);
  const saved = await resumeOffered(driver);
  // The page saves every 5 s while playing; the shown time is rounded down to whole seconds.
  expect(saved).toBeLessThanOrEqual(killedAt + 1);
  expect(killedAt - saved).toBeLessThanOrEqual(5 + 1);
  await screenshot(driver, "faults-resume-after-kill");
});

it("keeps going when an open book is deleted or its folder goes away", async () => {
  // The second book lives in a folder of its own that disappears, as an unplugged drive does.
  const drive = join(session.sandbox.root, "drive");
  mkdirSync(drive);
  const titled = join(session.sandbox.books, BOOK_TITLED);
  const untagged = join(drive, BOOK_UNTAGGED);
  writeFileSync(untagged, readFileSync(join(session.sandbox.books, BOOK_UNTAGGED)));
  const { driver } = await session.start({ dialogAnswers: [[titled, untagged]] });
  await openWithButton(driver, TITLED_TITLE);
  await press(driver, " ");
  await playedPast(driver, 1);
  await press(driver, " ");
  await addCorrection(driver, { text: "Kept after the file went away", saveWithButton: true });
  await waitForText(driver, ".notes-title", "Corrections and Comments (1)");
  // Both books are on the recent list once a position was recorded for each.
  await invoke(driver, "save_playback_position", { filePath: untagged, position: 3, duration: 20 });

  rmSync(titled);
  renameSync(drive, `${drive}-gone`);

  // Seeking the deleted book reloads it, which fails and says so; the page stays usable.
  await (await find(driver, '[title^="Skip Forward"]')).click();
  expect(await waitForMessage(driver, "Couldn't play audiobook")).toContain(BOOK_TITLED);
  await confirmDialog(driver);
  await waitForNoDialog(driver);
  expect(await notesCount(driver)).toBe("Corrections and Comments (1)");

  // Opening either from the recent list explains what happened.
  for (const name of [BOOK_TITLED, BOOK_UNTAGGED]) {
    await chooseMenuItem(driver, "File", name, "Open Recent");
    const body = await waitForMessage(driver, "Audiobook not found");
    expect(body).toContain(`${name} couldn't be opened. It may have been moved, renamed or deleted`);
    await screenshot(driver, `faults-not-found-${name}`);
    await confirmDialog(driver);
    await waitForNoDialog(driver);
  }
  // The current book and its notes are untouched, in the page and on disk.
  expect(await textOf(driver, ".track-main-title")).toBe(TITLED_TITLE);
  expect(await notesCount(driver)).toBe("Corrections and Comments (1)");
  const notes = await invoke<{ text: string }[]>(driver, "get_track_notes", { filePath: titled });
  expect(Array.isArray(notes)).toBe(true);
});

function correctionsFile(book: string, notes: unknown[]): string {
  return JSON.stringify({
    format: "ostrel-corrections",
    version: 1,
    book: { fingerprint: fingerprintOf(book), file_name: BOOK_TITLED, file_size: readFileSync(book).length, last_known_path: "" },
    notes,
  });
}

function note(i: number, text: string): object {
  // The hostile three come first in the list, which is sorted by time.
  const t = i < 3 ? i / 10 : 1 + (i % 59);
  return {
    id: `hostile-${i}`,
    track_path: "",
    page: `<b>${i}</b>`,
    line: "",
    timestamp: t,
    formatted_time: `00:00:${String(Math.floor(t)).padStart(2, "0")}`,
    text,
    created_at: 1700000000000 + i,
  };
}

it("imports hostile corrections as literal text, refuses wrong types, and stays usable", async () => {
  const book = join(session.sandbox.books, BOOK_TITLED);
  const script = "<script>window.__owned = 1</script>";
  const img = "<img src=x onerror=\"window.__owned = 2\">";
  const notes = [note(0, img), note(1, script), note(2, "x".repeat(1024 * 1024))];
  for (let i = 3; i < 10_000; i++) notes.push(note(i, `note ${i}`));
  const hostile = join(session.sandbox.root, "hostile.json");
  writeFileSync(hostile, correctionsFile(book, notes));
  const wrongTypes = join(session.sandbox.root, "wrong-types.json");
  writeFileSync(wrongTypes, correctionsFile(book, [{ ...note(0, "x"), timestamp: "soon" }]));
  const html = join(session.sandbox.root, "page.json");
  writeFileSync(html, "<html><script>window.__owned = 3</script></html>");

  const { driver } = await openTitledBook(session, [[wrongTypes], [html], [hostile]]);

  for (const refused of ["wrong types", "an HTML page"]) {
    await chooseMenuItem(driver, "File", "Import Corrections File…");
    const body = await waitForMessage(driver, "Couldn't import corrections file");
    expect(body, refused).toBe("This isn't an Ostrel corrections file.");
    await confirmDialog(driver);
  }

  await chooseMenuItem(driver, "File", "Import Corrections File…");
  expect(await waitForMessage(driver, "Import corrections")).toBe("Import 10000 corrections from hostile.json?");
  await screenshot(driver, "faults-hostile-preview");
  await confirmDialog(driver);
  expect(await waitForMessage(driver, "Corrections imported")).toBe("Added 10000 corrections.");
  await confirmDialog(driver);
  await waitForText(driver, ".notes-title", "Corrections and Comments (10000)");

  // Shown as typed: no element was made from the texts and no script ran.
  const shown = await driver.executeScript<{ texts: string[]; elements: number; owned: unknown; pages: string[] }>(`
    const cards = [...document.querySelectorAll('.note-card .note-content')];
    return {
      texts: cards.slice(0, 2).map((c) => c.textContent),
      elements: document.querySelectorAll('.notes-list img, .notes-list script, .notes-list b').length,
      owned: window.__owned ?? null,
      pages: [...document.querySelectorAll('.note-card .note-ref')].slice(0, 1).map((e) => e.dataset.text),
    };`);
  expect(shown.texts).toEqual([img, script]);
  expect(shown.elements).toBe(0);
  expect(shown.owned).toBeNull();
  expect(shown.pages).toEqual(["<b>0</b>"]);
  await screenshot(driver, "faults-hostile-imported");

  // Still usable: play and pause answer with 10,000 cards shown (how fast is the benchmarks' business).
  await press(driver, " ");
  await find(driver, '[title="Pause (Space)"]');
  await press(driver, " ");
  await find(driver, '[title="Play (Space)"]');
  expect(await position(driver)).toBeGreaterThanOrEqual(0);
});

it("closes the users' guide window together with the main window", async () => {
  const program = await session.start();
  const { driver } = program;
  const main = await driver.getWindowHandle();
  await (await find(driver, '[title="Open the User\'s Guide"]')).click();
  await otherWindow(driver, main);
  // Asking again with the button shows the same window rather than a second one: once the
  // commands sent before now have answered, a second window would exist.
  await (await find(driver, '[title="Open the User\'s Guide"]')).click();
  await answersDelivered(driver);
  expect((await driver.getAllWindowHandles()).length).toBe(2);
  await driver.switchTo().window(main);
  await driver.close();
  await program.waitForExit();
});
