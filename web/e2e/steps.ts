// Steps that several end-to-end journeys take: keys, the page's own command calls, the menu
// bar, the Open button and the position slider.
import { createHash } from "node:crypto";
import { readFileSync, statSync } from "node:fs";
import { Key, type WebDriver, type WebElement } from "selenium-webdriver";
import { find, textOf, waitFor, waitForText } from "./harness";

export async function chord(driver: WebDriver, modifier: string, key: string): Promise<void> {
  await driver.actions().keyDown(modifier).sendKeys(key).keyUp(modifier).perform();
}

export async function press(driver: WebDriver, ...keys: string[]): Promise<void> {
  await driver.actions().sendKeys(...keys).perform();
}

/** Calls a command the way the page does; a rejection answers `{ error }`. */
export function invoke<T>(driver: WebDriver, cmd: string, payload: object = {}): Promise<T> {
  return driver.executeAsyncScript<T>(
    `const [cmd, payload, done] = arguments;
     window.webkit.messageHandlers.ostrel
       .postMessage({ key: window.__OSTREL_IPC__.key, cmd, payload })
       .then((text) => { const e = JSON.parse(text); done(e.ok ? e.value : { error: e.error }); });`,
    cmd,
    payload,
  );
}

const POSITION = '[aria-label="Position in the book"]';

/** The position the progress bar shows, in seconds. */
export async function position(driver: WebDriver): Promise<number> {
  return Number(await (await find(driver, POSITION, "position slider")).getAttribute("aria-valuenow"));
}

/** Waits until playback has passed `seconds`, and answers the position then. */
export function playedPast(driver: WebDriver, seconds: number): Promise<number> {
  return waitFor(driver, `the position to pass ${seconds} s`, async () => {
    const p = await position(driver);
    return p > seconds ? p : null;
  });
}

/** Presses the sidebar's Open button (the dialog's answer was given at start) and waits for `title`. */
export async function openWithButton(driver: WebDriver, title: string): Promise<void> {
  await (await find(driver, '[title="Open Audio Files"]', "Open button")).click();
  await waitForText(driver, ".track-main-title", title);
}

/** Chooses `item` (inside `submenu` when given) from the menu bar's menu `menu` with the pointer. */
export async function chooseMenuItem(driver: WebDriver, menu: string, item: string, submenu?: string): Promise<void> {
  const byText = (selector: string, labelSelector: string, text: string) =>
    waitFor(driver, `the entry ${text}`, () =>
      driver.executeScript<WebElement | null>(
        `const [selector, labelSelector, text] = arguments;
         return [...document.querySelectorAll(selector)].find((e) =>
           (labelSelector ? e.querySelector(labelSelector) : e)?.textContent === text) ?? null;`,
        selector,
        labelSelector,
        text,
      ),
    );
  await (await byText(".menubar-title", "", menu)).click();
  if (submenu) await (await byText(".menubar-item", ".menubar-label", submenu)).click();
  await (await byText(".menubar-item", ".menubar-label", item)).click();
}

/** The title of the message shown, or null. */
export function messageTitle(driver: WebDriver): Promise<string | null> {
  return textOf(driver, ".modal-dialog .modal-title");
}

/** Waits for the message titled `title` and answers its body's text. */
export async function waitForMessage(driver: WebDriver, title: string): Promise<string> {
  await waitForText(driver, ".modal-dialog .modal-title", title);
  return (await textOf(driver, ".modal-dialog .modal-body")) ?? "";
}

/** Presses the shown dialog's primary button. */
export async function confirmDialog(driver: WebDriver): Promise<void> {
  await (await find(driver, ".modal-dialog .btn-action.primary", "the dialog's primary button")).click();
}

/** The book fingerprint of a file: what the data folder names a book's notes file by. */
export function fingerprintOf(path: string): string {
  const size = statSync(path).size;
  const content = readFileSync(path);
  const sha = createHash("sha256");
  sha.update("ostrel-fingerprint-v1");
  const sizeBytes = Buffer.alloc(8);
  sizeBytes.writeBigUInt64LE(BigInt(size));
  sha.update(sizeBytes);
  const MiB = 1024 * 1024;
  if (size <= 2 * MiB) sha.update(content);
  else {
    sha.update(content.subarray(0, MiB));
    sha.update(content.subarray(size - MiB));
  }
  return sha.digest("hex").slice(0, 32);
}

export { Key };
