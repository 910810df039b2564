// The style sheet's rules as the real web view applies them.
import { expect, it } from "vitest";
import type { WebDriver } from "selenium-webdriver";
import { find, waitFor, sessionPerTest } from "./harness";
import { chord, Key, openPreferences, openTitledBook } from "./steps";

const session = sessionPerTest({ books: true });

function computed(driver: WebDriver, css: string, property: string): Promise<string | null> {
  return driver.executeScript<string | null>(
    "const e = document.querySelector(arguments[0]); return e ? getComputedStyle(e).getPropertyValue(arguments[1]) : null;",
    css,
    property,
  );
}

it("keeps the default theme's own header rules to data-theme qm", async () => {
  const { driver } = await session.start();
  const header = async () => ({
    background: await computed(driver, ".main-header", "background-color"),
    border: await computed(driver, ".main-header", "border-bottom-color"),
    button: await computed(driver, ".main-header .btn-icon", "background-color"),
  });
  await waitFor(driver, "the qm header", async () =>
    (await computed(driver, ".main-header", "border-bottom-color")) === "rgb(115, 37, 39)" ? true : null,
  );
  expect(await header()).toEqual({
    background: "rgb(139, 50, 52)",
    border: "rgb(115, 37, 39)",
    button: "rgba(255, 255, 255, 0.15)",
  });
  for (const theme of [null, "", "solarized"]) {
    await driver.executeScript(
      "arguments[0] === null ? document.documentElement.removeAttribute('data-theme') : document.documentElement.setAttribute('data-theme', arguments[0])",
      theme,
    );
    // The default palette with the ordinary header: surface0 border, plain buttons (after
    // the buttons' colour fade).
    const plain = { background: "rgb(139, 50, 52)", border: "rgb(234, 219, 200)", button: "rgba(0, 0, 0, 0)" };
    const last = await waitFor(driver, `the plain header for ${String(theme)}`, async () => {
      const now = await header();
      return JSON.stringify(now) === JSON.stringify(plain) ? now : null;
    }).catch(() => header());
    expect(last, String(theme)).toEqual(plain);
  }
});

it("lays dialogs over the menu bar and lets only the marked regions be selected", async () => {
  const { driver } = await session.start();
  const select = (css: string) => computed(driver, css, "-webkit-user-select");
  expect(await select(".track-main-title")).toBe("none");
  await openPreferences(driver);
  await find(driver, ".prefs-data-folder code");
  const onTopOfMenubar = await driver.executeScript<string>(`
    const bar = document.querySelector(".menubar").getBoundingClientRect();
    const hit = document.elementFromPoint(bar.left + 10, bar.top + bar.height / 2);
    return hit ? hit.className : "";`);
  expect(onTopOfMenubar).toBe("modal-overlay");
  expect(await select(".prefs-data-folder")).toBe("text");
  expect(await select(".prefs-data-folder code")).toBe("text");
  expect(await select(".modal-dialog .theme-card-name")).toBe("none");
  expect(await select(".modal-dialog input[type=number]")).toBe("text");
});

it("shows only the Go button's icon in a window 1000 pixels wide or narrower", async () => {
  const { driver } = await openTitledBook(session);
  await chord(driver, Key.CONTROL, "f");
  await find(driver, ".find-bar-go");
  const goText = () => computed(driver, ".find-bar-go span", "display");
  const widthIs = (width: number) =>
    waitFor(driver, `a window ${width} px wide`, async () =>
      (await driver.executeScript<number>("return window.innerWidth")) === width ? true : null,
    );
  const rect = await driver.manage().window().getRect();
  expect(rect.width).toBeGreaterThan(1000);
  expect(await goText()).not.toBe("none");
  await driver.manage().window().setRect({ width: 1000, height: rect.height });
  await widthIs(1000);
  expect(await goText()).toBe("none");
  expect(await computed(driver, ".find-bar-input", "width")).toBe("84px");
  expect(await computed(driver, ".main-header", "padding-left")).toBe("16px");
});
