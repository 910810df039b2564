// The notes panel and the export dialog in the real program: capturing corrections while a book
// plays, editing, searching and deleting them, exporting each form to a file, and the clipboard.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { BOOK_TITLED, find, screenshot, sessionPerTest, waitFor, waitForText } from "./harness";
import {
  addCorrection,
  cardTexts,
  chord,
  invoke,
  Key,
  openCorrectionForm,
  openTitledBook,
  playedPast,
  press,
  saveExport,
  showExport,
} from "./steps";

const session = sessionPerTest({ books: true });
let clipboardOwner: ChildProcess | undefined;

afterEach(() => {
  clipboardOwner?.kill();
  clipboardOwner = undefined;
});

it("captures a correction with page and line at the playing position, then edits, searches and deletes", async () => {
  const { driver } = await openTitledBook(session);
  await press(driver, " ");
  // Let it play past two seconds, then capture: the form opens paused at the position shown.
  await playedPast(driver, 2);
  const time = await addCorrection(driver, { page: " 12 ", line: "3", text: "Reads 'lamp' as 'lump'." });
  expect(time >= "00:00:02").toBe(true);
  expect(await driver.executeScript("return document.querySelector('.btn-play-main')?.title")).toBe("Play (Space)");
  const card = await find(driver, ".note-card");
  expect(await card.findElement(By.css(".note-timestamp-badge")).getText()).toBe(time);
  const refs = await driver.executeScript<string[]>(
    "return [...document.querySelectorAll('.note-card .note-ref')].map((e) => e.dataset.text);",
  );
  expect(refs).toEqual(["12", "3"]);
  const [stored] = await invoke<{ page: string; line: string; formatted_time: string }[]>(driver, "get_track_notes", {
    filePath: join(session.sandbox.books, BOOK_TITLED),
  });
  expect(stored).toMatchObject({ page: "12", line: "3", formatted_time: time });

  // Markup in a note is shown as text and runs nothing.
  await driver.executeScript("window.alert = () => { window.__alerted = true; };");
  await addCorrection(driver, { text: "<img src=x onerror=alert(1)>" });
  await addCorrection(driver, { page: "40", text: "Skipped a sentence." });
  await press(driver, "/");
  await find(driver, ".note-input-box");
  await (await find(driver, ".note-input-box textarea")).sendKeys("A fourth one, typed but not saved yet.");
  await screenshot(driver, "notes-grid-with-form-open");
  await chord(driver, Key.CONTROL, Key.ENTER);
  await waitFor(driver, "four cards", async () => ((await cardTexts(driver)).length === 4 ? true : null));
  expect(await cardTexts(driver)).toContain("<img src=x onerror=alert(1)>");
  expect(await driver.executeScript("return document.querySelectorAll('.notes-list img').length")).toBe(0);
  expect(await driver.executeScript("return window.__alerted === true")).toBe(false);

  // Edit the first card in place.
  await (await find(driver, ".note-card button[title='Edit Note']")).click();
  const editText = await find(driver, ".note-card textarea[aria-label='Correction']");
  await chord(driver, Key.CONTROL, "a");
  await editText.sendKeys("Reads 'lamp' as 'lamb'.");
  await chord(driver, Key.CONTROL, Key.ENTER);
  await waitFor(driver, "the edited text", async () =>
    (await cardTexts(driver)).includes("Reads 'lamp' as 'lamb'.") ? true : null,
  );

  // Four notes: the search row is there; page 40 matches whole.
  const search = await find(driver, "input[placeholder='Search corrections, timestamps, page or line...']");
  await search.sendKeys("40");
  await waitFor(driver, "the search result", async () => {
    const texts = await cardTexts(driver);
    return texts.length === 1 && texts[0] === "Skipped a sentence." ? true : null;
  });
  await chord(driver, Key.CONTROL, "a");
  await press(driver, Key.BACK_SPACE);
  await waitFor(driver, "all cards again", async () => ((await cardTexts(driver)).length === 4 ? true : null));

  // Delete at once, without a question.
  await (await find(driver, ".note-card button[title='Delete Note']")).click();
  await waitFor(driver, "three cards", async () => ((await cardTexts(driver)).length === 3 ? true : null));
  expect(await cardTexts(driver)).not.toContain("Reads 'lamp' as 'lamb'.");
  await waitForText(driver, ".notes-title", "Corrections and Comments (3)");
});

it("exports each form to a file through the save dialog, exactly as the command writes it", async () => {
  const out = (ext: string) => join(session.sandbox.root, `export.${ext}`);
  const { driver } = await openTitledBook(session, [[out("tsv")], [out("json")], [out("md")]]);
  await addCorrection(driver, { page: "7", line: "2", text: "First correction" });
  await addCorrection(driver, { text: 'Second, with "quotes" | and a pipe' });
  const notes = await invoke<unknown[]>(driver, "get_track_notes", { filePath: join(session.sandbox.books, BOOK_TITLED) });

  const forms: [string, string, string][] = [
    ["Spreadsheet (TSV)", "tsv", "tsv"],
    ["JSON (technical)", "json", "json"],
    ["Formatted table", "table", "md"],
  ];
  for (const [label, format, ext] of forms) {
    const expected = await invoke<string>(driver, "export_track_notes", {
      notes,
      trackTitle: "The Lighthouse Keeper",
      format,
      includeHeaders: false,
    });
    await showExport(driver, label, expected);
    if (format === "tsv") await screenshot(driver, "export-dialog");
    await saveExport(driver);
    expect(readFileSync(out(ext), "utf8"), format).toBe(expected);
  }
});

it("exports over a file the user picked that is a link, writing the file the link leads to", async () => {
  // A notes file linked into a synced folder, as the save dialog may answer it.
  const synced = join(session.sandbox.root, "synced");
  mkdirSync(synced);
  const target = join(synced, "notes.tsv");
  writeFileSync(target, "last week's export");
  const link = join(session.sandbox.root, "export.tsv");
  symlinkSync(target, link);
  const { driver } = await openTitledBook(session, [[link]]);
  await addCorrection(driver, { page: "7", line: "2", text: "Through the link" });
  const notes = await invoke<unknown[]>(driver, "get_track_notes", { filePath: join(session.sandbox.books, BOOK_TITLED) });
  const expected = await invoke<string>(driver, "export_track_notes", {
    notes,
    trackTitle: "The Lighthouse Keeper",
    format: "tsv",
    includeHeaders: false,
  });
  await showExport(driver, "Spreadsheet (TSV)", expected);
  await saveExport(driver);
  await screenshot(driver, "export-saved-through-link");
  expect(readFileSync(target, "utf8")).toBe(expected);
  expect(lstatSync(link).isSymbolicLink()).toBe(true);
});

// Puts text on the display's clipboard from another program, which serves it until stopped.
// WebKit reads the plain-text type only.
function setClipboardFromOutside(text: string): ChildProcess {
  const child = spawn("xclip", ["-selection", "clipboard", "-quiet", "-t", "text/plain;charset=utf-8"], {
    stdio: ["pipe", "ignore", "ignore"],
  });
  child.stdin!.end(text);
  return child;
}

function clipboardText(): string {
  return execFileSync("xclip", ["-selection", "clipboard", "-o"], { encoding: "utf8", timeout: 5000 });
}

it("copies the export to the clipboard and pastes another program's text with Edit → Paste", async () => {
  const { driver } = await openTitledBook(session);
  await addCorrection(driver, { page: "1", text: "On the clipboard" });
  await (await find(driver, "button[title='Export Corrections and Comments']")).click();
  await waitFor(driver, "the preview", async () =>
    (await driver.executeScript<string>("return document.querySelector('.export-preview').value")) || null,
  );
  const preview = await driver.executeScript<string>("return document.querySelector('.export-preview').value");
  await (await find(driver, ".modal-footer .btn-action:first-child")).click();
  await waitForText(driver, ".modal-footer .btn-action:first-child", "Copied!");
  expect(clipboardText()).toBe(preview);
  await press(driver, Key.ESCAPE);

  // A script on its own may not read the clipboard.
  const unprompted = await driver.executeAsyncScript<string>(
    "const done = arguments[0]; navigator.clipboard.readText().then(() => done('read'), (e) => done(e.name));",
  );
  expect(unprompted).toBe("NotAllowedError");

  clipboardOwner = setClipboardFromOutside("pasted from elsewhere");
  const field = await openCorrectionForm(driver);
  await chord(driver, Key.ALT, "e");
  await find(driver, ".menubar-dropdown");
  // Undo, Redo, Cut, Copy, Paste: four steps down from the first entry.
  await press(driver, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN);
  await waitForText(driver, ".menubar-item.active .menubar-label", "Paste");
  await press(driver, Key.ENTER);
  await waitFor(driver, "the pasted text", async () =>
    (await field.getAttribute("value")) === "pasted from elsewhere" ? true : null,
  );
});

it("undoes with Ctrl+Z and redoes with the key the Edit menu shows", async () => {
  const { driver } = await openTitledBook(session);
  const field = await openCorrectionForm(driver);
  await field.sendKeys("typed");
  await chord(driver, Key.CONTROL, "z");
  await waitFor(driver, "the undo", async () => ((await field.getAttribute("value")) === "" ? true : null));
  await chord(driver, Key.ALT, "e");
  const shown = await driver.executeScript<string>(
    "return [...document.querySelectorAll('.menubar-item')].find((e) => e.querySelector('.menubar-label').textContent === 'Redo').querySelector('.menubar-shortcut').textContent;",
  );
  await press(driver, Key.ESCAPE);
  const parts = shown.split("+");
  const key = parts.pop()!.toLowerCase();
  const modifiers = parts.map((m) => (m === "Ctrl" ? Key.CONTROL : m === "Shift" ? Key.SHIFT : Key.ALT));
  let actions = driver.actions();
  for (const m of modifiers) actions = actions.keyDown(m);
  actions = actions.sendKeys(key);
  for (const m of modifiers.reverse()) actions = actions.keyUp(m);
  await actions.perform();
  await waitFor(driver, `the redo with ${shown}`, async () => ((await field.getAttribute("value")) === "typed" ? true : null));
});
