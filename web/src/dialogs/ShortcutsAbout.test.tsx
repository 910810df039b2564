import { render, screen } from "@testing-library/react";
import { setupUser } from "../lib/testing";
import { AboutDialog } from "./AboutDialog";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { shortcutGroups, type ShortcutGroup } from "./shortcuts";

let user: ReturnType<typeof setupUser>;
beforeEach(() => {
  user = setupUser();
});

function keysOf(groups: ShortcutGroup[], action: string): string[][] | undefined {
  return groups.flatMap((g) => g.shortcuts).find((s) => s.action === action)?.keys;
}

describe("shortcutGroups", () => {
  it.each([
    [1, "Jump back 1 second"],
    [5, "Jump back 5 seconds"],
    [2.5, "Jump back 2.5 seconds"],
  ])("writes a backward step of %s as %j", (step, action) => {
    expect(keysOf(shortcutGroups(step, 10, false), action)).toEqual([["←"]]);
  });

  it("lists the groups in order with the forward step", () => {
    const groups = shortcutGroups(5, 1, false);
    expect(groups.map((g) => g.title)).toEqual(["Listening", "Corrections", "Audiobooks", "The app"]);
    expect(keysOf(groups, "Jump forward 1 second")).toEqual([["→"]]);
  });

  it.each([
    ["Go to a particular time (Find)", [["Ctrl", "F"]], [["⌘", "F"]]],
    ["Save the Correction", [["Ctrl", "Enter"]], [["⌘", "Return"]]],
    ["Quit", [["Ctrl", "Q"], ["Alt", "F4"]], [["⌘", "Q"]]],
    ["Preferences", [["Ctrl", ","]], [["⌘", ","]]],
    ["Close the audiobook", [["Ctrl", "W"]], [["⌘", "W"]]],
    ["Move through the audiobooks or chapters of the sidebar", [["↑"], ["↓"], ["Home"], ["End"]], [["↑"], ["↓"], ["Home"], ["End"]]],
    ["Open the audiobook or go to the chapter chosen there", [["Enter"]], [["Return"]]],
    ["Open the File menu", [["Alt", "F"]], undefined],
    ["Open the Edit menu", [["Alt", "E"]], undefined],
    ["Open the Help menu", [["Alt", "H"]], undefined],
    ["Close a window like this one", [["Esc"]], [["Esc"]]],
  ])("%s: elsewhere %j, on macOS %j", (action, elsewhere, mac) => {
    expect(keysOf(shortcutGroups(5, 10, false), action)).toEqual(elsewhere);
    expect(keysOf(shortcutGroups(5, 10, true), action)).toEqual(mac);
  });

  it("ends the app group with closing a window on both platforms", () => {
    for (const mac of [false, true]) {
      const app = shortcutGroups(5, 10, mac)[3].shortcuts;
      expect(app[app.length - 1].action).toBe("Close a window like this one");
      expect(app).toHaveLength(mac ? 3 : 6);
    }
  });
});

describe("ShortcutsDialog", () => {
  it("takes the focus so Escape closes it at once, and shows keys with their separators", async () => {
    const onClose = vi.fn();
    render(<ShortcutsDialog seekBackSec={15} seekForwardSec={30} onClose={onClose} />);
    const box = screen.getByRole("dialog", { name: "Keyboard Shortcuts" });
    expect(document.activeElement).toBe(box);
    expect(screen.getByText("Jump back 15 seconds")).toBeTruthy();
    expect(screen.getByText(/The arrow keys are the ones marked ← and →\.$/)).toBeTruthy();
    const quit = screen.getByText("Quit").closest("tr")!.querySelector(".shortcuts-keys")!;
    expect(quit.textContent).toBe("Ctrl+Q or Alt+F4");
    expect([...quit.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Ctrl", "Q", "Alt", "F4"]);
    expect(quit.querySelectorAll(".shortcuts-or")).toHaveLength(1);
    expect(quit.querySelectorAll(".shortcuts-plus")).toHaveLength(2);
    await user.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("closes with its button and a click outside, not with a click inside", async () => {
    const onClose = vi.fn();
    render(<ShortcutsDialog seekBackSec={5} seekForwardSec={10} onClose={onClose} />);
    await user.click(screen.getByText("Listening"));
    expect(onClose).not.toHaveBeenCalled();
    await user.click(screen.getByText("Close"));
    await user.click(document.querySelector(".modal-overlay")!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe("AboutDialog", () => {
  it.each([
    ["0.0.8", "Version 0.0.8"],
    ["", "Version —"],
  ])("shows the version %j as %j", (version, text) => {
    render(<AboutDialog version={version} onClose={() => {}} />);
    // Named by its title and described by the version, as assistive technology announces it.
    expect(screen.getByRole("dialog", { name: "Ostrel", description: text })).toBeTruthy();
  });

  it.each([["{Escape}"], ["{Enter}"]])("closes on %s with the focus on OK from the start", async (key) => {
    const onClose = vi.fn();
    render(<AboutDialog version="1.2.3" onClose={onClose} />);
    expect(document.activeElement).toBe(screen.getByText("OK"));
    await user.keyboard(key);
    expect(onClose).toHaveBeenCalled();
  });

  it("closes on a click outside but not inside", async () => {
    const onClose = vi.fn();
    render(<AboutDialog version="1.2.3" onClose={onClose} />);
    await user.click(screen.getByText("Version 1.2.3"));
    expect(onClose).not.toHaveBeenCalled();
    await user.click(document.querySelector(".modal-overlay")!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
