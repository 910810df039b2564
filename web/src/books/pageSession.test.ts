// The main page's record of the run in the session storage.
import { afterEach, describe, expect, it, vi } from "vitest";
import { readPageSession, writePageSession, type PageSession } from "./pageSession";

const A = "/books/a.mp3";
const B = "/books/b.m4b";
const TYPED = { bookPath: B, page: "41", line: "3", time: "00:12:00", text: "Mispronounced: Worc", savingId: "n7" };
const EDIT = { bookPath: B, noteId: "n2", page: "40", line: "", time: "00:11:00", text: "Dropped word: the" };

afterEach(() => {
  vi.restoreAllMocks();
});

describe("the page's record of the run", () => {
  it("reads back what was written, and nothing from a first start or an unreadable record", () => {
    expect(readPageSession()).toBeNull();
    const session: PageSession = { books: [A, B], current: B, typed: TYPED, edit: EDIT, typedLost: false };
    writePageSession(session);
    expect(readPageSession()).toEqual(session);
    for (const text of ["{", '{"books": "a"}', '{"books": [1]}']) {
      sessionStorage.setItem("ostrel.page-session", text);
      expect(readPageSession(), text).toBeNull();
    }
  });

  it.each([
    ["a new correction", { typed: TYPED, edit: null }],
    ["an edit", { typed: null, edit: EDIT }],
  ])("keeps the books without %s when its text does not fit, and says it was lost", (_case, typing) => {
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (value.includes(TYPED.text) || value.includes(EDIT.text)) throw new DOMException("full", "QuotaExceededError");
      setItem.call(this, key, value);
    });
    writePageSession({ books: [A, B], current: B, ...typing, typedLost: false });
    expect(readPageSession()).toEqual({ books: [A, B], current: B, typed: null, edit: null, typedLost: true });
  });
});
