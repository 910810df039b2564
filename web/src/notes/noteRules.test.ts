import type { Note } from "../lib/types";
import { buildNote, buildUpdate, matchesSearch, textStart, visibleNotes } from "./noteRules";

const note = (id: string, fields: Partial<Note>): Note => ({
  id,
  track_path: "/b.mp3",
  page: "",
  line: "",
  timestamp: 0,
  formatted_time: "00:00:00",
  text: "",
  created_at: 0,
  ...fields,
});

describe("matchesSearch", () => {
  const cases: [string, Partial<Note>, string, boolean][] = [
    ["empty search shows everything", { text: "x" }, "  ", true],
    ["page must match whole", { page: "12" }, "12", true],
    ["page 120 is no match for 12", { page: "120" }, "12", false],
    ["line must match whole", { line: "12" }, "12", true],
    ["page compared without case", { page: "IV" }, "iv", true],
    ["text matches in part, any case", { text: "Mispronounced Twelve" }, "twelve", true],
    ["text holding 12", { page: "120", text: "page 12 again" }, "12", true],
    ["time matches in part", { formatted_time: "00:12:40" }, "12", true],
    ["search is trimmed", { text: "alpha" }, "  ALPHA ", true],
    ["no field holds it", { page: "3", line: "4", text: "other", formatted_time: "00:00:01" }, "12", false],
    ["an absent page counts as empty", { page: null as unknown as string, text: "x" }, "x", true],
  ];
  it.each(cases)("%s", (_name, fields, q, expected) => {
    expect(matchesSearch(note("n", fields), q)).toBe(expected);
  });
});

describe("visibleNotes", () => {
  const four = [note("a", { text: "alpha" }), note("b", { text: "beta" }), note("c", { text: "gamma" }), note("d", { text: "alphabet" })];
  it("filters in order while the search row is shown (more than three notes)", () => {
    expect(visibleNotes(four, "alpha").map((n) => n.id)).toEqual(["a", "d"]);
  });
  it("ignores the search text while the row is hidden", () => {
    expect(visibleNotes(four.slice(0, 3), "alpha").map((n) => n.id)).toEqual(["a", "b", "c"]);
  });
});

describe("buildNote", () => {
  const fields = { trackPath: "/b.mp3", page: " 12 ", line: "", text: "  word  ", fallbackTime: 42.7 };
  it.each([
    ["1:75 is written anew", "1:75", 135, "00:02:15"],
    ["hh:mm:ss", "01:02:03", 3723, "01:02:03"],
    ["an empty time falls back", "", 42.7, "00:00:42"],
    ["an unreadable time falls back", "soon", 42.7, "00:00:42"],
  ])("%s", (_name, time, timestamp, formatted) => {
    const n = buildNote({ ...fields, time }, 1_700_000_000_000);
    expect(n).toMatchObject({
      track_path: "/b.mp3",
      page: "12",
      line: "",
      text: "word",
      timestamp,
      formatted_time: formatted,
      created_at: 1_700_000_000_000,
    });
    expect(n.id).not.toBe("");
  });

  it("gives every note its own id", () => {
    expect(buildNote({ ...fields, time: "" }).id).not.toBe(buildNote({ ...fields, time: "" }).id);
  });
});

describe("buildUpdate", () => {
  it.each([
    ["a readable time", "0:10", 10, "00:00:10"],
    ["nothing moves the note to 0", "", 0, "00:00:00"],
    ["text that cannot be read moves it to 0", "later", 0, "00:00:00"],
  ])("%s", (_name, time, timestamp, formatted) => {
    expect(buildUpdate(" 3 ", " 4 ", time, " fixed ")).toEqual({
      page: "3",
      line: "4",
      text: "fixed",
      timestamp,
      formatted_time: formatted,
    });
  });
});

describe("textStart", () => {
  it.each([
    ["a short text whole", "Worcester", "Worcester"],
    ["its words on one line", "  two\nlines\tand tabs ", "two lines and tabs"],
    ["cut before the word that passes the limit", "Mispronounced: Worcester, said as Wor-ces-ter", "Mispronounced: Worcester, said…"],
    ["a first word longer than the limit cut inside", "x".repeat(40), `${"x".repeat(30)}…`],
    ["an empty text", "", ""],
  ])("%s", (_name, text, expected) => {
    expect(textStart(text)).toBe(expected);
  });
});
