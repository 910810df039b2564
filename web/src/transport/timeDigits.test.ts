import {
  caretAfterDigits,
  digitsBeforeCaret,
  editTimeDigits,
  formatTimeDigits,
  goTarget,
  parseTimeDigits,
  secondsToTimeDigits,
  timeDigits,
  type TimeDigitsEdit,
} from "./timeDigits";

describe("timeDigits", () => {
  it.each([
    ["", ""],
    ["1:30", "130"],
    ["a1b2c3", "123"],
    ["12345678", "345678"],
    ["  ", ""],
  ])("%j -> %j", (input, expected) => {
    expect(timeDigits(input)).toBe(expected);
  });
});

describe("formatTimeDigits", () => {
  it.each([
    ["", ""],
    ["5", "5"],
    ["45", "45"],
    ["130", "1:30"],
    ["1030", "10:30"],
    ["10305", "1:03:05"],
    ["123456", "12:34:56"],
    ["1234567", "23:45:67"],
    ["1:3:0", "1:30"],
  ])("%j shows as %j", (input, expected) => {
    expect(formatTimeDigits(input)).toBe(expected);
  });
});

describe("parseTimeDigits", () => {
  it.each([
    ["", null],
    ["x", null],
    ["5", 5],
    ["45", 45],
    ["130", 90],
    ["1030", 630],
    ["799", 519],
    ["10205", 3725],
    ["999999", 99 * 3600 + 99 * 60 + 99],
    ["7:99", 519],
  ])("%j reads as %j", (input, expected) => {
    expect(parseTimeDigits(input)).toBe(expected);
  });
});

describe("secondsToTimeDigits", () => {
  it.each([
    [0, "000", "0:00"],
    [-4, "000", "0:00"],
    [59.9, "059", "0:59"],
    [65, "105", "1:05"],
    [630, "1030", "10:30"],
    [3725, "10205", "1:02:05"],
    [100 * 3600 + 61, "1000101", "00:01:01"],
  ])("%j -> %j shown %j", (seconds, digits, shown) => {
    expect(secondsToTimeDigits(seconds)).toBe(digits);
    expect(formatTimeDigits(digits)).toBe(shown);
  });
});

describe("caret positions in digits", () => {
  it.each([
    ["1:30", 0, 0],
    ["1:30", 1, 1],
    ["1:30", 2, 1],
    ["1:30", 3, 2],
    ["1:30", 99, 3],
    ["1:30", -3, 0],
  ])("digitsBeforeCaret(%j, %j) = %j", (shown, caret, expected) => {
    expect(digitsBeforeCaret(shown, caret)).toBe(expected);
  });

  it.each([
    ["1:30", 0, 0],
    ["1:30", -1, 0],
    ["1:30", 1, 1],
    ["1:30", 2, 3],
    ["1:30", 3, 4],
    ["1:30", 4, 4],
    ["1:02:05", 3, 4],
    ["", 2, 0],
  ])("caretAfterDigits(%j, %j) = %j", (shown, n, expected) => {
    expect(caretAfterDigits(shown, n)).toBe(expected);
  });
});

describe("editTimeDigits", () => {
  const cases: Array<{
    name: string;
    digits: string;
    start: number;
    end: number;
    edit: TimeDigitsEdit;
    expected: { digits: string; caretDigit: number } | null;
  }> = [
    { name: "type into empty", digits: "", start: 0, end: 0, edit: { insert: "1" }, expected: { digits: "1", caretDigit: 1 } },
    { name: "type at the end of 1:03", digits: "103", start: 4, end: 4, edit: { insert: "0" }, expected: { digits: "1030", caretDigit: 4 } },
    { name: "typing replaces the whole selection", digits: "000", start: 0, end: 4, edit: { insert: "1" }, expected: { digits: "1", caretDigit: 1 } },
    { name: "seventh digit is refused", digits: "123456", start: 8, end: 8, edit: { insert: "7" }, expected: null },
    { name: "paste into two selected of six takes two", digits: "123456", start: 0, end: 2, edit: { insert: "12345" }, expected: { digits: "123456", caretDigit: 2 } },
    { name: "paste of eight digits keeps the first six", digits: "", start: 0, end: 0, edit: { insert: "1a2345678" }, expected: { digits: "123456", caretDigit: 6 } },
    { name: "paste without digits", digits: "130", start: 4, end: 4, edit: { insert: "abc:" }, expected: null },
    { name: "backspace after a colon removes the digit before it", digits: "130", start: 2, end: 2, edit: { remove: "back" }, expected: { digits: "30", caretDigit: 0 } },
    { name: "backspace at the start", digits: "130", start: 0, end: 0, edit: { remove: "back" }, expected: null },
    { name: "delete at the end", digits: "130", start: 4, end: 4, edit: { remove: "forward" }, expected: null },
    { name: "delete before a colon removes the digit after it", digits: "130", start: 1, end: 1, edit: { remove: "forward" }, expected: { digits: "10", caretDigit: 1 } },
    { name: "delete with a reversed selection", digits: "10305", start: 6, end: 2, edit: { remove: "forward" }, expected: { digits: "15", caretDigit: 1 } },
    { name: "backspace with a selection removes only it", digits: "1030", start: 0, end: 2, edit: { remove: "back" }, expected: { digits: "30", caretDigit: 0 } },
    // A position of 100 hours or more pre-fills seven digits; edits act on the six shown.
    { name: "select all of an over-long pre-fill and type", digits: "1000101", start: 0, end: 8, edit: { insert: "5" }, expected: { digits: "5", caretDigit: 1 } },
  ];

  it.each(cases)("$name", ({ digits, start, end, edit, expected }) => {
    expect(editTimeDigits(digits, start, end, edit)).toEqual(expected);
  });
});

describe("goTarget", () => {
  it.each([
    ["within the book", 630, 1000, 630],
    ["past the end goes to the end", 1200, 1000, 1000],
    ["unknown length sends it unchanged", 1200, 0, 1200],
    ["zero stays zero", 0, 1000, 0],
  ])("%s", (_name, seconds, duration, expected) => {
    expect(goTarget(seconds, duration)).toBe(expected);
  });
});
