import { editingKeyCommand } from "./editingKeys";
import type { KeyDown } from "./globalKeys";

const key = (init: Partial<KeyDown>): KeyDown => ({
  key: "",
  code: "",
  ctrlKey: true,
  altKey: false,
  metaKey: false,
  shiftKey: false,
  ...init,
});

describe("editingKeyCommand", () => {
  it.each([
    ["Ctrl+Z undoes", key({ key: "z" }), false, true, "undo"],
    ["Ctrl+Z with Caps Lock undoes", key({ key: "Z" }), false, true, "undo"],
    ["Ctrl+Y redoes", key({ key: "y" }), false, true, "redo"],
    ["Ctrl+Shift+Z redoes", key({ key: "Z", shiftKey: true }), false, true, "redo"],
    ["outside a text field nothing", key({ key: "z" }), false, false, null],
    ["without Ctrl nothing", key({ key: "z", ctrlKey: false }), false, true, null],
    ["Ctrl+Alt+Z (AltGr) nothing", key({ key: "z", altKey: true }), false, true, null],
    ["on a Mac the web view's own keys", key({ key: "z" }), true, true, null],
    ["Ctrl+X is the web view's", key({ key: "x" }), false, true, null],
  ] as [string, KeyDown, boolean, boolean, string | null][])("%s", (_name, e, isMac, inTextField, expected) => {
    expect(editingKeyCommand(e, isMac, inTextField)).toBe(expected);
  });
});
