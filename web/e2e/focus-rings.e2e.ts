// Every control the keyboard reaches shows a ring that can be seen, in each of the five themes:
// the focus is walked with Tab through the whole main page (the correction form and the find bar
// included) and each ring's colour is measured, as the window draws it, against what surrounds it.
import { join } from "node:path";
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, saveFigures, screenshot, sessionPerTest, TITLED_TITLE, waitFor, waitForText } from "./harness";
import { addCorrection, chord, contrast, Key, openCorrectionForm, press, tabTo, waitForFocus } from "./steps";

const session = sessionPerTest({ books: true });

const THEMES = ["qm", "latte", "mocha", "macchiato", "frappe"];

interface Ring {
  name: string;
  outline: string; // style and width
  ring: string; // the ring's colour, made opaque over what is behind it
  behind: string; // the colour around the control, its translucent layers laid over the first opaque one
  again: boolean; // the control was reached before in the same walk
}

// The focused control's ring and the colour around it, as the web view computes them.
function focusedRing(driver: WebDriver, walk = ""): Promise<Ring | null> {
  return driver.executeScript<Ring | null>(`
    const at = document.activeElement;
    if (!at || at === document.body) return null;
    const again = at.__ringWalk === arguments[0];
    at.__ringWalk = arguments[0];
    const rgba = (text) => {
      const v = (text.match(/[\\d.]+/g) || []).map(Number);
      return { r: v[0] || 0, g: v[1] || 0, b: v[2] || 0, a: v.length > 3 ? v[3] : 1 };
    };
    const over = (top, under) => ({
      r: top.r * top.a + under.r * (1 - top.a),
      g: top.g * top.a + under.g * (1 - top.a),
      b: top.b * top.a + under.b * (1 - top.a),
      a: 1,
    });
    const layers = [];
    for (let e = at.parentElement; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c.a > 0) layers.push(c);
      if (c.a >= 1) break;
    }
    let behind = layers.length && layers[layers.length - 1].a >= 1 ? layers.pop() : { r: 255, g: 255, b: 255, a: 1 };
    while (layers.length) behind = over(layers.pop(), behind);
    const style = getComputedStyle(at);
    const ring = over(rgba(style.outlineColor), behind);
    const text = (c) => "rgb(" + [c.r, c.g, c.b].map(Math.round).join(", ") + ")";
    const labelledBy = at.getAttribute("aria-labelledby");
    const label = labelledBy ? document.getElementById(labelledBy)?.textContent : null;
    const row = at.matches(".track-item") ? "book row " : at.matches(".chapter-item") ? "chapter row " : "";
    const name = row + (label || at.getAttribute("aria-label") || at.getAttribute("title") || at.textContent.trim().slice(0, 30) || at.tagName);
    return { name, outline: style.outlineStyle + " " + style.outlineWidth, ring: text(ring), behind: text(behind), again };`, walk);
}

// Presses Tab until the focus comes back to a control already seen in this walk (or 60 times),
// with each control's ring; `walk` names the walk (the theme).
async function walkRings(driver: WebDriver, walk: string): Promise<Ring[]> {
  const rings: Ring[] = [];
  for (let i = 0; i < 60; i++) {
    await press(driver, Key.TAB);
    const ring = await focusedRing(driver, walk);
    if (ring === null) continue;
    if (ring.again) break;
    rings.push(ring);
    // The header's controls draw their own ring colour.
    if (ring.name === "Find") await screenshot(driver, `focus-ring-find-${walk}`);
  }
  return rings;
}

it("rings every focused control in every theme at 3 to 1 or more against its surroundings", async () => {
  const { driver } = await session.start({ dialogAnswers: [[join(session.sandbox.books, BOOK_TITLED)]] });
  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  await addCorrection(driver, { text: "A word is missing" });

  const table = new Map<string, Map<string, Ring>>(); // control -> theme -> ring
  const record = (theme: string, ring: Ring) => {
    if (!table.has(ring.name)) table.set(ring.name, new Map());
    table.get(ring.name)!.set(theme, ring);
  };
  for (const theme of THEMES) {
    await driver.executeScript("document.documentElement.setAttribute('data-theme', arguments[0]);", theme);
    // The panels fade from one palette to the next: measured once they have arrived.
    await waitFor(driver, `the ${theme} palette`, () =>
      driver.executeScript<true | null>("return document.getAnimations().length === 0 ? true : null;"),
    );
    // The correction form open, so that its fields are walked too; Escape closes it after.
    await openCorrectionForm(driver);
    for (const ring of await walkRings(driver, theme)) record(theme, ring);
    await driver.executeScript("document.querySelector('.note-input-box textarea').focus();");
    await press(driver, Key.ESCAPE);
    await chord(driver, Key.CONTROL, "f");
    await waitForFocus(driver, "page: Type the digits — the colons are added for you. For example, 1 0 3 0 for 10:30.");
    record(theme, (await focusedRing(driver))!);
    await press(driver, Key.ESCAPE);
    await tabTo(driver, "[title='Capture correction at current timestamp (Press /)']");
    await screenshot(driver, `focus-ring-add-correction-${theme}`);
    await chord(driver, Key.SHIFT, Key.TAB);
    await screenshot(driver, `focus-ring-before-add-correction-${theme}`);
  }

  const lines = [`control | ${THEMES.join(" | ")}`];
  const failures: string[] = [];
  for (const [name, byTheme] of table) {
    const cells = THEMES.map((theme) => {
      const ring = byTheme.get(theme);
      if (!ring) return "—";
      const ratio = contrast(ring.ring, ring.behind);
      if (ring.outline !== "solid 2px" || ratio < 3) failures.push(`${name} in ${theme}: ${ring.outline} ${ring.ring} on ${ring.behind}`);
      return ratio.toFixed(2);
    });
    lines.push(`${name} | ${cells.join(" | ")}`);
  }
  saveFigures("focus-rings", lines);
  expect(table.size).toBeGreaterThan(15);
  expect(failures).toEqual([]);
});
