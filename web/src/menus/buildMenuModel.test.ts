import { buildMenuModel, type MainMenuInput } from "./buildMenuModel";
import type { MenuEntry, MenuItemEntry, MenuModel } from "./menuModel";

function input(overrides: Partial<MainMenuInput> = {}): MainMenuInput {
  return {
    hasTrack: true,
    recentFiles: [],
    updatesConfigured: true,
    openFiles: vi.fn(),
    openRecentFile: vi.fn(),
    clearRecentList: vi.fn(),
    closeTrack: vi.fn(),
    shareCorrections: vi.fn(),
    importCorrections: vi.fn(),
    quitProgram: vi.fn(),
    openFind: vi.fn(),
    openPreferences: vi.fn(),
    openUsersGuide: vi.fn(),
    openShortcuts: vi.fn(),
    checkForUpdates: vi.fn(),
    openAbout: vi.fn(),
    ...overrides,
  };
}

// One line per entry: label, shortcut and state, so a table reads like the menu.
function describeEntries(entries: MenuEntry[]): string[] {
  return entries.map((e) => {
    if (e.type === "separator") return "---";
    const parts = [e.label];
    if (e.type === "item" && e.shortcut) parts.push(e.shortcut);
    if (e.disabled) parts.push("(disabled)");
    if (e.type === "submenu") parts.push(`> [${describeEntries(e.items).join(" | ")}]`);
    return parts.join(" ");
  });
}

const menu = (model: MenuModel, label: string) => model.find((m) => m.label === label)!;
const entry = (entries: MenuEntry[], label: string) =>
  entries.find((e) => e.type !== "separator" && e.label === label) as MenuItemEntry;

describe("buildMenuModel", () => {
  it("lays out File, Edit and Help with their mnemonics, shortcuts and states", () => {
    const model = buildMenuModel(input({ recentFiles: ["/books/b.m4b", "C:\\books\\a.mp3"] }));
    expect(model.map((m) => [m.label, m.mnemonic])).toEqual([
      ["File", "F"],
      ["Edit", "E"],
      ["Help", "H"],
    ]);
    expect(describeEntries(menu(model, "File").items)).toEqual([
      "Open… Ctrl+O",
      "Open Recent > [b.m4b | a.mp3 | --- | Clear Recent]",
      "---",
      "Close Ctrl+W",
      "---",
      "Share Corrections File…",
      "Import Corrections File…",
      "---",
      "Exit Ctrl+Q",
    ]);
    expect(describeEntries(menu(model, "Edit").items)).toEqual([
      "Undo Ctrl+Z",
      "Redo Ctrl+Y",
      "---",
      "Cut Ctrl+X",
      "Copy Ctrl+C",
      "Paste Ctrl+V",
      "Select All Ctrl+A",
      "---",
      "Find… Ctrl+F",
      "---",
      "Preferences… Ctrl+,",
    ]);
    expect(describeEntries(menu(model, "Help").items)).toEqual([
      "User's Guide",
      "Keyboard Shortcuts",
      "Check for Updates…",
      "---",
      "About Ostrel",
    ]);
  });

  it("disables the book's items without a book and shows an empty recent list", () => {
    const model = buildMenuModel(input({ hasTrack: false, updatesConfigured: false }));
    expect(describeEntries(menu(model, "File").items)).toEqual([
      "Open… Ctrl+O",
      "Open Recent > [No Recent Files (disabled)]",
      "---",
      "Close Ctrl+W (disabled)",
      "---",
      "Share Corrections File… (disabled)",
      "Import Corrections File… (disabled)",
      "---",
      "Exit Ctrl+Q",
    ]);
    expect(entry(menu(model, "Edit").items, "Find…").disabled).toBe(true);
    expect(describeEntries(menu(model, "Help").items)).not.toContain("Check for Updates…");
  });

  it("wires each item to its action", () => {
    const actions = input({ recentFiles: ["/books/b.m4b"] });
    const model = buildMenuModel(actions);
    const file = menu(model, "File").items;
    const recent = file.find((e) => e.type === "submenu")!;
    entry(recent.type === "submenu" ? recent.items : [], "b.m4b").onSelect();
    expect(actions.openRecentFile).toHaveBeenCalledWith("/books/b.m4b");
    const wiring: [string, string, keyof MainMenuInput][] = [
      ["File", "Open…", "openFiles"],
      ["File", "Close", "closeTrack"],
      ["File", "Share Corrections File…", "shareCorrections"],
      ["File", "Import Corrections File…", "importCorrections"],
      ["File", "Exit", "quitProgram"],
      ["Edit", "Find…", "openFind"],
      ["Edit", "Preferences…", "openPreferences"],
      ["Help", "User's Guide", "openUsersGuide"],
      ["Help", "Keyboard Shortcuts", "openShortcuts"],
      ["Help", "Check for Updates…", "checkForUpdates"],
      ["Help", "About Ostrel", "openAbout"],
    ];
    for (const [m, label, action] of wiring) {
      entry(menu(model, m).items, label).onSelect();
      expect(actions[action], label).toHaveBeenCalledTimes(1);
    }
  });

  it("runs the editing commands on the document and swallows their failures", async () => {
    const exec = vi.fn((command: string) => {
      if (command === "cut") throw new Error("not allowed");
      return true;
    });
    Object.defineProperty(document, "execCommand", { value: exec, configurable: true });
    const edit = menu(buildMenuModel(input()), "Edit").items;
    for (const label of ["Undo", "Redo", "Cut", "Copy", "Select All"]) entry(edit, label).onSelect();
    expect(exec.mock.calls.map((c) => c[0])).toEqual(["undo", "redo", "cut", "copy", "selectAll"]);

    const readText = vi.fn().mockResolvedValue("pasted text");
    Object.defineProperty(navigator, "clipboard", { value: { readText }, configurable: true });
    entry(edit, "Paste").onSelect();
    await vi.waitFor(() => expect(exec).toHaveBeenLastCalledWith("insertText", false, "pasted text"));

    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    readText.mockRejectedValueOnce("NotAllowedError");
    entry(edit, "Paste").onSelect();
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("Paste failed (use Ctrl+V):", "NotAllowedError"));
    error.mockRestore();
  });

});
