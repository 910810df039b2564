// A book whose tag is crowded with ID3v2 chapter patterns, the most chapters any file can give
// (16 MiB of them read literally would be about a million): the book opens with its list cut at
// 10,000 chapters, the page goes on answering keys, and the program quits at Ctrl+Q.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { expect, it } from "vitest";
import { screenshot, sessionPerTest, textOf, waitFor } from "./harness";
import { chord, openWithButton, startPlaying } from "./steps";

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
  await waitFor(driver, "the chapter list's title", () =>
    driver.executeScript<boolean | null>(
      "return [...document.querySelectorAll('.panel-title')].some((e) => e.textContent === 'Chapters (10000)') || null;",
    ),
  );
  expect(await driver.executeScript<number>("return document.querySelectorAll('.chapter-item').length;")).toBe(10000);
  await startPlaying(driver);
  await screenshot(driver, "many-chapters-playing");
  expect(await textOf(driver, ".track-main-title")).toBe("many-chapters");
  await chord(driver, Key.CONTROL, "q").catch(() => {});
  await program.waitForExit();
});
