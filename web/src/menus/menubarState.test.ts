import type { MenuEntry, MenuModel } from "./menuModel";
import { CLOSED, highlightAnnouncement, menubarKey, stepSelectable, type MenubarState, type MenuKey } from "./menubarState";

const item = (label: string, disabled = false): MenuEntry => ({ type: "item", label, disabled, onSelect: () => {} });
const sep: MenuEntry = { type: "separator" };

// Menu 0: a separator first, a disabled item, a submenu whose second-to-last entry is a
// separator; menu 1: nothing selectable; menu 2: plain items.
const menus: MenuModel = [
  {
    label: "File",
    mnemonic: "F",
    items: [
      sep,
      item("Open"),
      item("Gone", true),
      {
        type: "submenu",
        label: "Recent",
        items: [item("a"), item("b"), item("c"), sep, item("last")],
      },
      { type: "submenu", label: "Dead", disabled: true, items: [item("x")] },
      item("Exit"),
    ],
  },
  { label: "Empty", mnemonic: "m", items: [sep, item("off", true)] },
  { label: "Help", mnemonic: "H", items: [item("Guide"), sep, item("About")] },
];

const at = (openIndex: number | null, activeIndex = -1, submenuOpen = false, submenuActiveIndex = -1): MenubarState => ({
  openIndex,
  activeIndex,
  submenuOpen,
  submenuActiveIndex,
});
const k = (key: string, mods: Partial<MenuKey> = {}): MenuKey => ({
  key,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  ...mods,
});

describe("stepSelectable", () => {
  it.each([
    ["down from none", [sep, item("a"), item("b")], -1, 1, 1],
    ["up wraps to the end", [item("a"), sep, item("b")], 0, -1, 2],
    ["down wraps past a disabled end", [item("a"), item("b", true)], 0, 1, 0],
    ["nothing selectable", [sep, item("x", true)], -1, 1, -1],
    ["empty list", [], -1, -1, -1],
  ] as [string, MenuEntry[], number, 1 | -1, number][])("%s", (_n, list, from, step, expected) => {
    expect(stepSelectable(list, from, step)).toBe(expected);
  });
});

describe("menubarKey", () => {
  // [name, state before, key, state after (null: key left alone), menu opened, item activated]
  const cases: [string, MenubarState, MenuKey, MenubarState | null, number?, string?][] = [
    ["Alt+F opens File at its first selectable entry", CLOSED, k("f", { altKey: true }), at(0, 1), 0],
    ["Alt+H with any case", CLOSED, k("H", { altKey: true }), at(2, 0), 2],
    ["Alt+F while File is open highlights the first entry again", at(0, 5), k("f", { altKey: true }), at(0, 1), 0],
    ["a menu with nothing selectable opens with no highlight", CLOSED, k("m", { altKey: true }), at(1, -1), 1],
    ["Alt with a letter that is no mnemonic passes on", CLOSED, k("z", { altKey: true }), null],
    ["Ctrl+Alt+F is no mnemonic", CLOSED, k("f", { altKey: true, ctrlKey: true }), null],
    ["a key while closed passes on", CLOSED, k("ArrowDown"), null],
    ["Escape closes the bar", at(0, 1), k("Escape"), CLOSED],
    ["Escape closes only the submenu", at(0, 3, true, 1), k("Escape"), at(0, 3, false, 1)],
    ["ArrowDown from none skips the separator", at(0, -1), k("ArrowDown"), at(0, 1)],
    ["ArrowDown skips the disabled entry", at(0, 1), k("ArrowDown"), at(0, 3)],
    ["ArrowDown wraps around", at(0, 5), k("ArrowDown"), at(0, 1)],
    ["ArrowUp from none lands on the last selectable", at(0, -1), k("ArrowUp"), at(0, 5)],
    ["ArrowUp skips disabled and separators, wrapping", at(0, 1), k("ArrowUp"), at(0, 5)],
    ["ArrowDown in a menu of nothing selectable stays at none", at(1, -1), k("ArrowDown"), at(1, -1)],
    ["ArrowUp in a menu of nothing selectable stays at none", at(1, -1), k("ArrowUp"), at(1, -1)],
    ["ArrowDown in the submenu", at(0, 3, true, 0), k("ArrowDown"), at(0, 3, true, 1)],
    // Opened by hovering: the search starts at -1 itself, so it begins at the second-to-last
    // entry (a separator here) and lands on the third-to-last.
    ["ArrowUp in a hovered submenu skips to the third-to-last", at(0, 3, true, -1), k("ArrowUp"), at(0, 3, true, 2)],
    ["ArrowUp in the submenu wraps", at(0, 3, true, 0), k("ArrowUp"), at(0, 3, true, 4)],
    ["ArrowRight opens the submenu at its first entry", at(0, 3), k("ArrowRight"), at(0, 3, true, 0)],
    ["ArrowRight on a disabled submenu opens the next menu", at(0, 4), k("ArrowRight"), at(1, -1), 1],
    ["ArrowRight in an open submenu opens the next menu", at(0, 3, true, 2), k("ArrowRight"), at(1, -1), 1],
    ["ArrowRight on the last menu opens the first", at(2, 0), k("ArrowRight"), at(0, 1), 0],
    ["ArrowLeft on the first menu opens the last", at(0, 1), k("ArrowLeft"), at(2, 0), 2],
    ["ArrowLeft closes the submenu", at(0, 3, true, 2), k("ArrowLeft"), at(0, 3, false, 2)],
    ["Enter chooses the highlighted item and closes", at(0, 1), k("Enter"), CLOSED, undefined, "Open"],
    ["Space chooses too", at(2, 2), k(" "), CLOSED, undefined, "About"],
    ["Enter in the submenu chooses its entry", at(0, 3, true, 4), k("Enter"), CLOSED, undefined, "last"],
    ["Enter in a hovered submenu highlights its first entry", at(0, 3, true, -1), k("Enter"), at(0, 3, true, 0)],
    ["Enter on a closed submenu opens it", at(0, 3), k("Enter"), at(0, 3, true, 0)],
    ["Enter on a hovered disabled entry does nothing", at(0, 2), k("Enter"), at(0, 2)],
    ["Enter on a disabled submenu does nothing", at(0, 4), k("Enter"), at(0, 4)],
    ["Enter with nothing highlighted does nothing", at(0, -1), k("Enter"), at(0, -1)],
    ["a letter is swallowed while open", at(0, 1), k("a"), at(0, 1)],
    ["Alt+F4 passes on while open", at(0, 1), k("F4", { altKey: true }), null],
    ["Ctrl+Q passes on while open", at(0, 1), k("q", { ctrlKey: true }), null],
  ];
  it.each(cases)("%s", (_name, before, key, after, opened, activated) => {
    const outcome = menubarKey(menus, before, key);
    if (after === null) {
      expect(outcome).toBeNull();
      return;
    }
    expect(outcome?.state).toEqual(after);
    expect(outcome?.opened).toBe(opened);
    expect(outcome?.activate?.type === "item" ? outcome.activate.label : undefined).toBe(activated);
  });
});

describe("highlightAnnouncement", () => {
  const withShortcut: MenuModel = [
    { label: "File", mnemonic: "F", items: [{ type: "item", label: "Open…", shortcut: "Ctrl+O", onSelect: () => {} }, sep, item("Exit")] },
  ];
  it.each([
    ["a closed bar says nothing", menus, CLOSED, ""],
    ["an open menu with nothing highlighted says its name", menus, at(0), "File menu"],
    ["an item, counted without separators", menus, at(0, 1), "Open, 1 of 5"],
    ["a disabled item", menus, at(0, 2), "Gone, unavailable, 2 of 5"],
    ["a submenu", menus, at(0, 3), "Recent, submenu, 3 of 5"],
    ["a submenu opened with nothing highlighted in it", menus, at(0, 3, true), "Recent, submenu, 3 of 5"],
    ["an entry of the submenu", menus, at(0, 3, true, 4), "last, 4 of 4"],
    ["an item with its shortcut", withShortcut, at(0, 0), "Open…, Ctrl+O, 1 of 2"],
    ["another menu", menus, at(2, 2), "About, 2 of 2"],
  ])("%s", (_name, model, state, expected) => {
    expect(highlightAnnouncement(model, state)).toBe(expected);
  });
});
