// A page whose script never ends (a loop that does not stop) while a correction is typed: the
// window's close button still closes the window, after a native question, with real keys, and
// the book's place is kept as a quit keeps it.
import { join } from "node:path";
import { expect, it } from "vitest";
import { BOOK_TITLED, sessionPerTest, STEP_TIMEOUT_MS, TITLED_TITLE, waitForText } from "./harness";
import {
  answersDelivered,
  audioStatus,
  chord,
  displayScreenshot,
  invoke,
  Key,
  openCorrectionForm,
  playedPast,
  press,
  pressCloseButton,
  pressOnDisplay,
  waitOutsidePage,
  windowsNamed,
} from "./steps";
import { cpuPercents, readProc, sampleCpu } from "./processes";

const session = sessionPerTest({ books: true });

// Whether one of the web view's processes among `pids` spent most of a quarter second on the
// processor, as a script in a loop does.
async function pageBusy(pids: number[]): Promise<boolean> {
  const pages = pids.filter((pid) => readProc(pid)?.name.startsWith("WebKitWebProces"));
  const before = sampleCpu(pages);
  await new Promise((r) => setTimeout(r, 250)); // the span measured
  return cpuPercents(before, sampleCpu(pages), 250).some(({ percent }) => percent > 70);
}

it("closes a window whose page is stuck after asking natively, Wait first, and keeps the place", async () => {
  const book = join(session.sandbox.books, BOOK_TITLED);
  const program = await session.start({ dialogAnswers: [[book]] });
  const { driver } = program;
  await chord(driver, Key.CONTROL, "o");
  await waitForText(driver, ".track-main-title", TITLED_TITLE);
  await press(driver, " ");
  await playedPast(driver, 2);
  // Starting a correction pauses the book; what is typed makes the page listen for the close.
  await openCorrectionForm(driver);
  await press(driver, "half a correc");
  await answersDelivered(driver);
  await answersDelivered(driver);
  const place = (await audioStatus(driver)).current_time;
  expect(place).toBeGreaterThan(2);

  // From here on the page runs nothing else: every driver call would wait for it.
  await driver.executeScript("setTimeout(() => { for (;;) {} }, 200); return null;");
  await waitOutsidePage("the page's script to be stuck", async () => ((await pageBusy(program.processes())) ? true : null));
  const mainOnly = windowsNamed().length;
  expect(mainOnly).toBe(1);
  pressCloseButton();
  pressCloseButton();
  const asked = () => (windowsNamed().length === 2 ? true : null);
  // The question comes five seconds after the first press.
  await waitOutsidePage("the native question", asked, STEP_TIMEOUT_MS);
  displayScreenshot("stuck-page-question");
  // Enter on the question's first answer waits: the question goes, the window stays, and the
  // question comes back when the page has still not answered.
  pressOnDisplay("Return");
  await waitOutsidePage("the question to go", () => (windowsNamed().length === 1 ? true : null));
  await waitOutsidePage("the question again", asked, STEP_TIMEOUT_MS);
  // Tab to "Close", Enter: the window closes and the program ends with it.
  pressOnDisplay("Tab", "Return");
  await program.waitForExit();

  const again = await session.start();
  expect(await invoke<number>(again.driver, "get_saved_position", { filePath: book })).toBeCloseTo(place, 0);
}, 6 * STEP_TIMEOUT_MS);
