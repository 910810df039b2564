import { act, fireEvent, render, screen } from "@testing-library/react";
import { Menubar, MnemonicLabel } from "./Menubar";
import type { MenuModel } from "./menuModel";

function model(onSelect: Record<string, () => void> = {}): MenuModel {
  const run = (label: string) => onSelect[label] ?? (() => {});
  return [
    {
      label: "File",
      mnemonic: "F",
      items: [
        { type: "item", label: "Open…", shortcut: "Ctrl+O", onSelect: run("Open…") },
        {
          type: "submenu",
          label: "Open Recent",
          items: [
            { type: "item", label: "a.mp3", onSelect: run("a.mp3") },
            { type: "separator" },
            { type: "item", label: "Clear Recent", onSelect: run("Clear Recent") },
          ],
        },
        { type: "separator" },
        { type: "item", label: "Close", disabled: true, onSelect: run("Close") },
      ],
    },
    { label: "Edit", mnemonic: "E", items: [{ type: "item", label: "Undo", checked: true, onSelect: run("Undo") }] },
  ];
}

// The page's own key handler listens on the window in the bubbling order, after the bar.
function pageKeys() {
  const seen: string[] = [];
  const listener = (e: KeyboardEvent) => seen.push(e.key);
  window.addEventListener("keydown", listener);
  return { seen, stop: () => window.removeEventListener("keydown", listener) };
}

const press = (init: KeyboardEventInit, target: EventTarget = document.body) => {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(e);
  });
  return e;
};

const title = (name: string) => screen.getByRole("menuitem", { name });
const items = () => screen.queryAllByRole("menuitem").filter((el) => el.classList.contains("menubar-item"));
const activeLabel = () => document.querySelector(".menubar-item.active .menubar-label")?.textContent ?? null;

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("what the bar says", () => {
  it("names the highlighted entry in a polite status as the keys move, the focus staying in its field", () => {
    render(<Menubar menus={model()} />);
    const field = document.body.appendChild(document.createElement("input"));
    field.focus();
    const status = screen.getByRole("status");
    expect(status.getAttribute("aria-live")).toBe("polite");
    expect(status.textContent).toBe("");
    press({ key: "f", altKey: true }, field);
    expect(status.textContent).toBe("Open…, Ctrl+O, 1 of 3");
    press({ key: "ArrowDown" }, field);
    expect(status.textContent).toBe("Open Recent, submenu, 2 of 3");
    press({ key: "ArrowRight" }, field);
    expect(status.textContent).toBe("a.mp3, 1 of 2");
    press({ key: "Escape" }, field);
    press({ key: "Escape" }, field);
    expect(status.textContent).toBe("");
    expect(document.activeElement).toBe(field);
  });
});

describe("Menubar", () => {
  it("draws titles with their mnemonic and the entries of the open menu", () => {
    render(<Menubar menus={model()} />);
    const titles = screen.getAllByRole("menuitem");
    expect(titles.map((t) => t.textContent)).toEqual(["File", "Edit"]);
    expect(titles[0].querySelector(".menubar-mnemonic")?.textContent).toBe("F");
    expect(titles[0].getAttribute("tabindex")).toBe("-1");

    press({ key: "f", altKey: true });
    expect(titles[0].className).toBe("menubar-title open");
    expect(titles[0].getAttribute("aria-expanded")).toBe("true");
    const entries = items();
    expect(entries.map((e) => e.querySelector(".menubar-label")?.textContent)).toEqual(["Open…", "Open Recent", "Close"]);
    expect(entries[0].className).toBe("menubar-item active");
    expect(entries[0].querySelector(".menubar-shortcut")?.textContent).toBe("Ctrl+O");
    expect(entries[1].getAttribute("aria-haspopup")).toBe("true");
    expect(entries[1].querySelector(".menubar-arrow")).not.toBeNull();
    expect(entries[2].className).toBe("menubar-item disabled");
    expect(entries[2].getAttribute("aria-disabled")).toBe("true");
    expect(entries[0].getAttribute("aria-disabled")).toBeNull();
    expect(document.querySelectorAll(".menubar-separator[role=separator]")).toHaveLength(1);
  });

  it("runs an item's action only after the bar has closed, with the focus still in the field", () => {
    vi.useFakeTimers();
    const seenAtRun: { open: boolean; focus: Element | null }[] = [];
    const onSelect = () =>
      seenAtRun.push({ open: document.querySelector(".menubar-dropdown") !== null, focus: document.activeElement });
    render(
      <>
        <input aria-label="field" />
        <Menubar menus={model({ "Open…": onSelect })} />
      </>,
    );
    const field = screen.getByLabelText("field");
    field.focus();
    press({ key: "f", altKey: true }, field);
    press({ key: "Enter" }, field);
    expect(document.querySelector(".menubar-dropdown")).toBeNull();
    expect(seenAtRun).toEqual([]); // not yet: it runs in a zero-delay timer
    act(() => {
      vi.runAllTimers();
    });
    expect(seenAtRun).toEqual([{ open: false, focus: field }]);
  });

  it("runs a clicked item after closing and keeps the focus off the bar", () => {
    vi.useFakeTimers();
    const chosen = vi.fn();
    render(
      <>
        <input aria-label="field" />
        <Menubar menus={model({ "a.mp3": chosen })} />
      </>,
    );
    const field = screen.getByLabelText("field");
    field.focus();
    const file = title("File");
    expect(fireEvent.mouseDown(file)).toBe(false); // default prevented: the focus stays
    expect(activeLabel()).toBeNull(); // opened by mouse: nothing highlighted
    fireEvent.mouseEnter(items()[1]);
    const recent = screen.getByText("a.mp3").closest(".menubar-item")!;
    fireEvent.mouseEnter(recent);
    expect(recent.className).toBe("menubar-item active");
    fireEvent.click(recent);
    expect(document.querySelector(".menubar-dropdown")).toBeNull();
    expect(chosen).not.toHaveBeenCalled();
    act(() => {
      vi.runAllTimers();
    });
    expect(chosen).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(field);
  });

  it("swallows the keys it uses so the page's handler never sees them", () => {
    const page = pageKeys();
    render(<Menubar menus={model()} />);
    press({ key: "f", altKey: true });
    press({ key: "ArrowDown" });
    press({ key: "x" });
    press({ key: " " }); // opens the submenu instead of toggling playback
    expect(page.seen).toEqual([]);
    // Combinations pass on while a menu is open; with the bar closed everything passes on.
    press({ key: "q", ctrlKey: true });
    press({ key: "F4", altKey: true });
    press({ key: "Escape" });
    press({ key: "Escape" });
    press({ key: "x" });
    expect(page.seen).toEqual(["q", "F4", "x"]);
    page.stop();
  });

  it("keeps typed letters from a focused field while a menu is open", () => {
    render(
      <>
        <input aria-label="field" />
        <Menubar menus={model()} />
      </>,
    );
    const field = screen.getByLabelText("field");
    field.focus();
    press({ key: "e", altKey: true }, field);
    expect(press({ key: "k" }, field).defaultPrevented).toBe(true);
  });

  it("ignores keys while a modal dialog is shown", () => {
    vi.useFakeTimers();
    const open = vi.fn();
    render(
      <>
        <Menubar menus={model({ "Open…": open })} />
        <div className="modal-overlay" />
      </>,
    );
    const e = press({ key: "f", altKey: true });
    expect(e.defaultPrevented).toBe(false);
    press({ key: "Enter" });
    act(() => {
      vi.runAllTimers();
    });
    expect(document.querySelector(".menubar-dropdown")).toBeNull();
    expect(open).not.toHaveBeenCalled();
  });

  it("follows the pointer: title press toggles, hovering switches only while open", () => {
    const onMenuOpen = vi.fn();
    const onOpenChange = vi.fn();
    render(<Menubar menus={model()} onMenuOpen={onMenuOpen} onOpenChange={onOpenChange} />);
    expect(onOpenChange).toHaveBeenLastCalledWith(false);
    const [file, edit] = screen.getAllByRole("menuitem");
    fireEvent.mouseEnter(edit);
    expect(document.querySelector(".menubar-dropdown")).toBeNull();
    fireEvent.mouseDown(file);
    expect(onMenuOpen).toHaveBeenLastCalledWith("File");
    expect(onOpenChange).toHaveBeenLastCalledWith(true);
    fireEvent.mouseEnter(edit);
    expect(edit.className).toBe("menubar-title open");
    expect(onMenuOpen).toHaveBeenLastCalledWith("Edit");
    expect(activeLabel()).toBeNull();
    expect(document.querySelector(".menubar-check svg")).not.toBeNull(); // Undo is checked
    fireEvent.mouseDown(edit);
    expect(document.querySelector(".menubar-dropdown")).toBeNull();
    expect(onOpenChange).toHaveBeenLastCalledWith(false);
  });

  it("hovering a disabled entry highlights it without making it choosable", () => {
    vi.useFakeTimers();
    const close = vi.fn();
    render(<Menubar menus={model({ Close: close })} />);
    fireEvent.mouseDown(title("File"));
    const closeItem = items()[2];
    fireEvent.mouseEnter(closeItem);
    expect(closeItem.className).toBe("menubar-item active disabled");
    press({ key: "Enter" });
    fireEvent.click(closeItem);
    act(() => {
      vi.runAllTimers();
    });
    expect(close).not.toHaveBeenCalled();
    expect(document.querySelector(".menubar-dropdown")).not.toBeNull();
  });

  it("closes on a press outside the bar and when the window loses focus", () => {
    render(
      <>
        <button>outside</button>
        <Menubar menus={model()} />
      </>,
    );
    press({ key: "f", altKey: true });
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(document.querySelector(".menubar-dropdown")).toBeNull();
    press({ key: "f", altKey: true });
    fireEvent.mouseDown(items()[0]); // inside: stays open
    expect(document.querySelector(".menubar-dropdown")).not.toBeNull();
    act(() => {
      window.dispatchEvent(new Event("blur"));
    });
    expect(document.querySelector(".menubar-dropdown")).toBeNull();
  });

  it("draws the submenu only while its entry is highlighted and open", () => {
    render(<Menubar menus={model()} />);
    press({ key: "f", altKey: true });
    press({ key: "ArrowDown" });
    expect(document.querySelector(".menubar-dropdown.submenu")).toBeNull();
    press({ key: "ArrowRight" });
    expect(document.querySelector(".menubar-dropdown.submenu")).not.toBeNull();
    expect(activeLabel()).toBe("Open Recent");
    press({ key: "ArrowUp" });
    expect(document.querySelector(".menubar-dropdown.submenu .menubar-item.active")?.textContent).toBe("Clear Recent");
    press({ key: "ArrowRight" });
    expect(title("Edit").className).toBe("menubar-title open");
    expect(document.querySelector(".menubar-dropdown.submenu")).toBeNull();
  });
});

describe("MnemonicLabel", () => {
  it.each([
    ["File", "F", ["", "F", "ile"]],
    ["Help", "h", ["", "H", "elp"]],
    ["Open Recent", "r", ["Open ", "R", "ecent"]],
    ["Edit", "x", null],
  ] as [string, string, string[] | null][])("%s with %s", (label, letter, parts) => {
    const { container } = render(<MnemonicLabel label={label} letter={letter} />);
    const mark = container.querySelector(".menubar-mnemonic");
    expect(container.textContent).toBe(label);
    if (parts === null) expect(mark).toBeNull();
    else expect(mark?.textContent).toBe(parts[1]);
  });
});
