// The program's smallest window and the desktop's large text, in the real window: every control
// is on the page or reachable by scrolling, nothing runs past an edge, a note reads in a column of
// its own with no word broken, and at least one whole note can be seen.
import { spawn, type ChildProcess } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, framesDrawn, screenshot, sessionPerTest, TITLED_TITLE, waitFor, waitForText } from "./harness";
import { addCorrection, chord, Key, openCorrectionForm, press, tabTo, waitForFocus } from "./steps";

const session = sessionPerTest({ books: true });

// The desktop's text scale, which GTK hands the web view through the display's settings
// manager and the web view applies as page zoom; ended after each test, as it holds for the
// whole display.
let settingsManager: ChildProcess | undefined;
afterEach(() => {
  settingsManager?.kill();
  settingsManager = undefined;
});

async function setTextScale(factor: number): Promise<void> {
  const settings = join(session.sandbox.root, "xsettings.conf");
  writeFileSync(settings, `Xft/DPI ${Math.round(96 * factor * 1024)}\n`);
  const manager = spawn("xsettingsd", ["-c", settings], { stdio: ["ignore", "ignore", "pipe"] });
  settingsManager = manager;
  await new Promise<void>((ready, fail) => {
    manager.once("error", fail);
    manager.once("exit", (code) => fail(new Error(`xsettingsd ended with ${code}`)));
    manager.stderr!.on("data", (d: Buffer) => d.toString().includes("Took ownership") && ready());
  });
}

// Gives the window a new size. The page's layout follows at once, but the observers that fold
// the sidebar and stack the main column's panels for the new width answer in the page's next
// frame, which a busy machine can hold back past the steps that follow.
async function resizeWindow(driver: WebDriver, width: number, height: number): Promise<void> {
  await driver.manage().window().setRect({ width, height });
  await framesDrawn(driver);
}

// What is wrong with the layout as drawn now, in words; empty when nothing is.
function layoutFaults(driver: WebDriver): Promise<string[]> {
  return driver.executeScript<string[]>(`
    const faults = [];
    const name = (e) => e.getAttribute("title") || e.getAttribute("aria-label") || e.textContent.trim().slice(0, 30) || e.className;
    const scrolls = (e, axis) => {
      const style = getComputedStyle(e)["overflow" + axis];
      return (style === "auto" || style === "scroll") &&
        (axis === "Y" ? e.scrollHeight > e.clientHeight + 1 : e.scrollWidth > e.clientWidth + 1);
    };
    if (document.documentElement.scrollWidth > innerWidth + 1) faults.push("the page runs past its right edge");
    const controls = document.querySelectorAll("button, input, textarea, select, [tabindex='0']");
    for (const c of controls) {
      const r = c.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.left < -1 || r.right > innerWidth + 1) faults.push(name(c) + " runs past the window's side");
      // Up to the first box that scrolls on an axis, every box that clips on it must hold it.
      let reachable = r.top >= -1 && r.bottom <= innerHeight + 1;
      let sideways = false;
      for (let a = c.parentElement; a && !(reachable && sideways); a = a.parentElement) {
        const box = a.getBoundingClientRect();
        const style = getComputedStyle(a);
        if (!sideways && style.overflowX !== "visible" && (r.left < box.left - 1 || r.right > box.right + 1))
          faults.push(name(c) + " is cut at the side by " + (a.className || a.tagName));
        if (!reachable && style.overflowY !== "visible" && !scrolls(a, "Y") && (r.top < box.top - 1 || r.bottom > box.bottom + 1))
          faults.push(name(c) + " is cut off by " + (a.className || a.tagName));
        if (scrolls(a, "Y")) reachable = true;
        if (scrolls(a, "X")) sideways = true;
      }
      if (!reachable) faults.push(name(c) + " can be neither seen nor scrolled to");
    }
    const title = document.querySelector(".track-main-title");
    if (title.clientWidth < Math.min(title.scrollWidth, 150)) faults.push("the book's title is cut to " + title.clientWidth + " px");
    for (const text of document.querySelectorAll(".note-content")) {
      const width = text.getBoundingClientRect().width;
      if (width < 200) faults.push("a note reads in a column " + Math.round(width) + " px wide");
      const node = text.firstChild;
      let at = 0;
      for (const word of node.textContent.split(" ")) {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + word.length);
        const lines = new Set([...range.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top)));
        if (lines.size > 1) faults.push("the word " + JSON.stringify(word) + " is broken");
        at += word.length + 1;
      }
    }
    return faults;`);
}

// Scrolls the first note into view and answers whether all of it shows, in the list and the window.
function wholeNoteInView(driver: WebDriver): Promise<boolean> {
  return driver.executeScript<boolean>(`
    const card = document.querySelector(".note-card");
    card.scrollIntoView({ block: "nearest" });
    const r = card.getBoundingClientRect();
    const list = document.querySelector(".notes-list").getBoundingClientRect();
    return r.top >= list.top - 1 && r.bottom <= list.bottom + 1 && r.top >= 0 && r.bottom <= innerHeight;`);
}

// The correction form's text field: its width, and whether its middle is the field itself (and
// not a panel drawn over it) once it is scrolled into view.
function formField(driver: WebDriver): Promise<{ width: number; onTop: boolean }> {
  return driver.executeScript<{ width: number; onTop: boolean }>(`
    const field = document.querySelector(".note-input-box textarea");
    field.scrollIntoView({ block: "nearest" });
    const r = field.getBoundingClientRect();
    return { width: r.width, onTop: document.elementFromPoint(r.left + r.width / 2, r.bottom - 4) === field };`);
}

const CASES = [
  { name: "the smallest window", width: 800, height: 550, scale: 1, fold: false, page: [800, 550] },
  { name: "text at 200 %", width: 1280, height: 800, scale: 2, fold: false, page: [640, 400] },
  { name: "text at 200 %, full screen, the sidebar folded", width: 1280, height: 1024, scale: 2, fold: true, page: [640, 512] },
  // The sidebar gives way to the main column: narrower at first, then folded.
  { name: "text at 200 %, a window of 1000 x 600", width: 1000, height: 600, scale: 2, fold: false, page: [500, 300] },
  { name: "the smallest window, text at 200 %", width: 800, height: 550, scale: 2, fold: false, page: [400, 275] },
] as const;

for (const c of CASES) {
  it(`${c.name}: every control is reachable and a note reads whole`, async () => {
    if (c.scale !== 1) await setTextScale(c.scale);
    const { driver } = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)]] });
    await resizeWindow(driver, c.width, c.height);
    expect(await driver.executeScript("return [innerWidth, innerHeight];")).toEqual(c.page);
    await chord(driver, Key.CONTROL, "o");
    await waitForText(driver, ".track-main-title", TITLED_TITLE);
    if (c.fold) {
      await tabTo(driver, "button[title='Collapse sidebar']");
      await press(driver, Key.ENTER);
      await waitForFocus(driver, "page: Expand sidebar");
    }
    await addCorrection(driver, { page: "41", line: "1", text: "Mispronounced: Worcester" });
    await addCorrection(driver, { page: "212", line: "14", text: "Wrong stress on the second syllable of Worcestershire" });

    expect(await layoutFaults(driver)).toEqual([]);
    expect(await wholeNoteInView(driver)).toBe(true);
    const shot = `small-${c.width}x${c.height}-text-${c.scale}x${c.fold ? "-folded" : ""}`;
    await screenshot(driver, `${shot}-light`);
    // Taken once the panels' colour changes have run their course.
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      document.documentElement.setAttribute("data-theme", "mocha");
      requestAnimationFrame(() => Promise.all(document.getAnimations().map((a) => a.finished)).then(() => done(null)));`);
    await screenshot(driver, `${shot}-dark`);

    // The new-correction form: its field in a wide column, and nothing drawn over it.
    await openCorrectionForm(driver);
    const field = await formField(driver);
    expect(field.width).toBeGreaterThanOrEqual(200);
    expect(field.onTop).toBe(true);
    expect(await layoutFaults(driver)).toEqual([]);
    await press(driver, Key.ESCAPE);
    await waitForFocus(driver, "page: Capture correction at current timestamp (Press /)");
  });
}

// The sidebar the smallest window at 200 % text folds for want of room: unfolded by the
// listener, it lies over the main column with every control of its own in the window, and
// once the window has room again it stands beside the column at the width it had.
it("the smallest window at 200 % text: the folded sidebar unfolds over the column, and comes back when there is room", async () => {
  await setTextScale(2);
  const { driver } = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)]] });
  await resizeWindow(driver, 800, 550);
  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  const sidebar = () =>
    driver.executeScript<string>(
      "const s = document.querySelector('aside'); return s.className + ' ' + Math.round(s.getBoundingClientRect().width);",
    );
  expect(await sidebar()).toBe("sidebar-folded 36");
  await tabTo(driver, "button[title='Expand sidebar']");
  await press(driver, Key.ENTER);
  await waitForFocus(driver, "page: Collapse sidebar");
  expect(await sidebar()).toBe("sidebar sidebar-overlaid 320");
  expect(await layoutFaults(driver)).toEqual([]);
  await screenshot(driver, "small-800x550-text-2x-sidebar-over-the-column");
  await press(driver, Key.ENTER);
  await waitForFocus(driver, "page: Expand sidebar");
  expect(await sidebar()).toBe("sidebar-folded 36");

  await driver.manage().window().setRect({ width: 1280, height: 1024 });
  await waitFor(driver, "the sidebar back beside the column", async () => ((await sidebar()) === "sidebar 320" ? true : null));
  expect(await layoutFaults(driver)).toEqual([]);
});
