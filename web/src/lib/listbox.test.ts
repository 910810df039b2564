import { listboxKey, tabStopKey, type ListboxKeyDown } from "./listbox";

const key = (k: string, more: Partial<ListboxKeyDown> = {}): ListboxKeyDown => ({
  key: k,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  ...more,
});

describe("listboxKey", () => {
  it.each([
    ["ArrowDown moves to the next row", key("ArrowDown"), 1, 4, { kind: "move", index: 2 }],
    ["ArrowDown stays on the last row", key("ArrowDown"), 3, 4, { kind: "move", index: 3 }],
    ["ArrowUp moves to the row before", key("ArrowUp"), 2, 4, { kind: "move", index: 1 }],
    ["ArrowUp stays on the first row", key("ArrowUp"), 0, 4, { kind: "move", index: 0 }],
    ["Home goes to the first row", key("Home"), 2, 4, { kind: "move", index: 0 }],
    ["End goes to the last row", key("End"), 0, 4, { kind: "move", index: 3 }],
    ["Enter acts on the row", key("Enter"), 1, 4, { kind: "activate" }],
    // Space stays the page's play key: a row reloaded or sought by it would lose the place.
    ["Space is the page's", key(" "), 1, 4, null],
    ["the seek arrows are the page's", key("ArrowLeft"), 1, 4, null],
    ["Ctrl+Home is the page's", key("Home", { ctrlKey: true }), 1, 4, null],
    ["Alt+ArrowDown is the page's", key("ArrowDown", { altKey: true }), 1, 4, null],
    ["Cmd+Enter is the page's", key("Enter", { metaKey: true }), 1, 4, null],
    ["a letter is the page's", key("w"), 1, 4, null],
    ["nothing moves in an empty list", key("ArrowDown"), 0, 0, null],
  ])("%s", (_name, e, at, count, expected) => {
    expect(listboxKey(e, at, count)).toEqual(expected);
  });
});

describe("tabStopKey", () => {
  it.each([
    ["the focused row while it is listed", ["a", "b", "c"], "c", "b", "c"],
    ["the current row once the focus has left", ["a", "b", "c"], null, "b", "b"],
    ["the current row when the focused one is gone", ["a", "b"], "c", "b", "b"],
    ["the first row without a current one", ["a", "b"], null, null, "a"],
    ["the first row when the current one is not listed", ["a", "b"], null, "z", "a"],
    ["none in an empty list", [], null, "a", null],
  ])("%s", (_name, keys, focusedKey, currentKey, expected) => {
    expect(tabStopKey(keys, focusedKey, currentKey)).toBe(expected);
  });
});
