// Benchmark, not a test: how soon the page answers keys while a book plays, for a book of 10,000
// chapters one every 30 ms beside the titled book's three chapters, measured in the same run:
// "/" until the correction form's field has the focus, and Ctrl+Q with text typed until the
// question shows, each timed in the page from the key's press to the first frame after the
// answer (goal: at most 0.3 s); and the CPU of the program's processes while each book plays.
import { join } from "node:path";
import { expect, it } from "vitest";
import { Key, type WebDriver } from "selenium-webdriver";
import { BOOK_TITLED, TITLED_TITLE, makeChapteredBook, saveFigures, sessionPerTest, waitForText } from "./harness";
import { cpuPercents, sampleCpu } from "./processes";
import { chord, press, startPlaying, waitForFocus, waitForMessage, waitForNoDialog } from "./steps";

const session = sessionPerTest({ books: true });
const REPEATS = 7;
const CPU_WINDOW_MS = 10_000;

// Arms the page: the next key pressed starts a clock that stops at the first frame in which
// `css` matches (the focused element, with `focused`, else any element).
function arm(driver: WebDriver, css: string, focused: boolean): Promise<void> {
  return driver.executeScript(
    `const [css, focused] = arguments;
    window.__answerMs = null;
    let pressedAt = null;
    addEventListener("keydown", () => { pressedAt = performance.now(); }, { capture: true, once: true });
    const look = () => {
      const shown = focused ? document.activeElement?.matches(css) : document.querySelector(css) !== null;
      if (pressedAt !== null && shown) window.__answerMs = performance.now() - pressedAt;
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);`,
    css,
    focused,
  );
}

async function answerMs(driver: WebDriver): Promise<number> {
  await driver.wait(async () => (await driver.executeScript<number | null>("return window.__answerMs;")) !== null, 30_000);
  return driver.executeScript<number>("return window.__answerMs;");
}

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const summary = (v: number[]) =>
  `median ${median(v).toFixed(0)} ms, max ${Math.max(...v).toFixed(0)} ms (presses in order: ${v.map((ms) => ms.toFixed(0)).join(", ")} ms)`;

async function measureBook(label: string, book: string, title: string): Promise<string[]> {
  const program = await session.start({ dialogAnswers: [[book]] });
  const { driver } = program;
  await (await driver.findElement({ css: "[title='Open Audio Files']" })).click();
  await waitForText(driver, ".track-main-title", title);
  await startPlaying(driver);

  const tree = program.processes();
  const before = sampleCpu(tree);
  const started = Date.now();
  await driver.sleep(CPU_WINDOW_MS);
  const ms = Date.now() - started;
  const cpu = cpuPercents(before, sampleCpu(tree), ms).reduce((a, p) => a + p.percent, 0);

  const slash: number[] = [];
  const quit: number[] = [];
  for (let i = 0; i < REPEATS; i++) {
    await arm(driver, ".note-input-box textarea", true);
    await press(driver, "/");
    slash.push(await answerMs(driver));
    await press(driver, "typed");
    await arm(driver, ".modal-dialog", false);
    await chord(driver, Key.CONTROL, "q");
    quit.push(await answerMs(driver));
    await waitForMessage(driver, "Discard the unsaved correction?");
    await waitForFocus(driver, "dialog: Cancel");
    await press(driver, Key.ENTER);
    await waitForNoDialog(driver);
    // Emptied, the form closes on Escape without a question.
    await press(driver, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.ESCAPE);
    await waitForFocus(driver, "page: Capture correction at current timestamp (Press /)");
  }
  expect(slash.length).toBe(REPEATS);
  await program.stop();
  return [
    `${label}: "/" to the form's focus ${summary(slash)}; Ctrl+Q with text typed to the question ${summary(quit)}`,
    `${label}: the program's processes while playing ${cpu.toFixed(1)}% of one core over ${CPU_WINDOW_MS / 1000} s`,
  ];
}

it("keys while playing: a book of 10,000 chapters one every 30 ms against one of three chapters", async () => {
  const many = makeChapteredBook(session.sandbox.books, 10_000, 30);
  const lines = [
    ...(await measureBook("10,000 chapters", many, "Many Chapters")),
    ...(await measureBook("three chapters", join(session.sandbox.books, BOOK_TITLED), TITLED_TITLE)),
    "goal: each key answered within 300 ms at 10,000 chapters",
  ];
  saveFigures("keys-many-chapters", lines);
}, 300_000);
