// The sidebar's book rows in the real window: long tags end in an ellipsis and never push the
// book's length out of its row.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { expect, it } from "vitest";
import { screenshot, sessionPerTest, waitFor } from "./harness";
import { openWithButton } from "./steps";

const session = sessionPerTest();

// 170 and 90 characters, in words, as such tags are written.
const TITLE = "The Complete and Unabridged Chronicles of the Lighthouse Keepers of the Northern Coast, Being a True Account of Storms, Wrecks and Rescues Told in Their Own Words, Vol. 1";
const ARTIST = "Read by Ada Marsh, Benedict Okonkwo-Lindqvist, Cecilia Ferreira-Santos and Dmitri A Volkov";

interface Box {
  left: number;
  right: number;
  width: number;
}
interface RowLayout {
  row: Box;
  title: Box & { text: string; overflow: string; cut: boolean };
  badge: Box;
  artist: Box & { text: string; overflow: string; cut: boolean };
  duration: Box & { text: string };
}

it("ends a 170-character title and a 90-character artist in an ellipsis and keeps the length in view", async () => {
  expect([TITLE.length, ARTIST.length]).toEqual([170, 90]);
  const book = join(session.sandbox.books, "long-tags.mp3");
  // Three seconds of tone are enough: the row shows its length as 00:00:03.
  execFileSync("ffmpeg", [
    ...["-nostdin", "-hide_banner", "-loglevel", "error", "-y"],
    ...["-f", "lavfi", "-i", "sine=frequency=440:duration=3"],
    ...["-metadata", `title=${TITLE}`, "-metadata", `artist=${ARTIST}`],
    ...["-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "3", book],
  ]);
  const { driver } = await session.start({ dialogAnswers: [[book]] });
  await openWithButton(driver, TITLE);

  const layout = await waitFor(driver, "the long book's row", () =>
    driver.executeScript<RowLayout | null>(`
      const row = document.querySelector(".track-item");
      if (!row) return null;
      const meta = row.querySelector(".track-item-meta");
      const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width }; };
      const text = (e) => ({ ...box(e), text: e.textContent, overflow: getComputedStyle(e).textOverflow, cut: e.scrollWidth > e.clientWidth });
      const title = row.querySelector(".track-item-title");
      return {
        row: box(row),
        title: text(title),
        badge: box(title.nextElementSibling),
        artist: text(meta.firstElementChild),
        duration: { ...box(meta.lastElementChild), text: meta.lastElementChild.textContent },
      };`),
  );
  await screenshot(driver, "sidebar-long-title-and-artist");

  expect(layout.title).toMatchObject({ text: TITLE, overflow: "ellipsis", cut: true });
  expect(layout.artist).toMatchObject({ text: ARTIST, overflow: "ellipsis", cut: true });
  expect(layout.duration.text).toBe("00:00:03");
  // The badge and the length sit whole inside the row, right of the text they follow.
  for (const [name, part] of [["badge", layout.badge], ["duration", layout.duration]] as const) {
    expect(part.width, name).toBeGreaterThan(0);
    expect(part.right, name).toBeLessThanOrEqual(layout.row.right);
  }
  expect(layout.badge.left).toBeGreaterThanOrEqual(layout.title.right);
  expect(layout.duration.left).toBeGreaterThan(layout.artist.right);
});
