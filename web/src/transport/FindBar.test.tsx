import { useEffect, useState } from "react";
import { render, screen } from "@testing-library/react";
import { focused, setupUser } from "../lib/testing";
import { LivePlayback } from "../lib/livePlayback";
import { FindBar } from "./FindBar";

interface HostProps {
  currentTime?: number;
  duration?: number;
  disabled?: boolean;
  onGo?: (seconds: number) => void;
  initiallyOpen?: boolean;
}

// Holds the open flag as the page shell does; `currentTime` is the position reported before
// this render.
function Host({ currentTime = 0, duration = 4000, disabled = false, onGo = () => {}, initiallyOpen = true }: HostProps) {
  const [open, setOpen] = useState(initiallyOpen);
  const [live] = useState(() => new LivePlayback());
  live.set({ time: currentTime });
  return (
    <FindBar
      open={open}
      disabled={disabled}
      live={live}
      duration={duration}
      onOpen={() => setOpen(true)}
      onClose={() => setOpen(false)}
      onGo={onGo}
    />
  );
}

async function openField(props: HostProps = {}) {
  const user = setupUser();
  const onGo = vi.fn();
  const view = render(<Host onGo={onGo} {...props} />);
  const input = screen.getByRole("textbox", {
    name: "Time to go to. Type the digits; the colons are added for you.",
  }) as HTMLInputElement;
  await focused(input);
  return { user, onGo, view, input };
}

const caret = (input: HTMLInputElement) => [input.selectionStart, input.selectionEnd];

describe("FindBar", () => {
  it("pre-fills the position all selected; typed digits get their colons; Enter goes and closes", async () => {
    const { user, onGo, input } = await openField({ currentTime: 0 });
    expect(input.value).toBe("0:00");
    expect(caret(input)).toEqual([0, 4]);
    const seen: string[] = [];
    for (const d of "1030") {
      await user.keyboard(d);
      seen.push(input.value);
      expect(caret(input)).toEqual([input.value.length, input.value.length]);
    }
    expect(seen).toEqual(["1", "10", "1:03", "10:30"]);
    await user.keyboard("{Enter}");
    expect(onGo).toHaveBeenCalledWith(630);
    expect(screen.queryByRole("search")).toBeNull();
    expect(screen.getByText("Find")).toBeTruthy();
  });

  it("shows hours when opened past an hour", async () => {
    const { input } = await openField({ currentTime: 3725 });
    expect(input.value).toBe("1:02:05");
  });

  it("Backspace just after a colon removes the digit before it and keeps the caret by digits", async () => {
    const { user, input } = await openField({ currentTime: 90 });
    expect(input.value).toBe("1:30");
    input.setSelectionRange(2, 2);
    await user.keyboard("{Backspace}");
    expect(input.value).toBe("30");
    expect(caret(input)).toEqual([0, 0]);
    input.setSelectionRange(2, 2);
    await user.keyboard("{Delete}");
    expect(input.value).toBe("30");
  });

  it("a digit typed in the middle keeps the caret after it across a new colon", async () => {
    const { user, input } = await openField({ currentTime: 90 });
    input.setSelectionRange(1, 1); // after "1" of 1:30
    await user.keyboard("5");
    expect(input.value).toBe("15:30");
    expect(caret(input)).toEqual([2, 2]);
  });

  it("refuses a seventh digit and ignores letters and punctuation", async () => {
    const { user, input } = await openField({ currentTime: 0 });
    await user.keyboard("123456");
    expect(input.value).toBe("12:34:56");
    await user.keyboard("7a:. ");
    expect(input.value).toBe("12:34:56");
  });

  it("leaves Ctrl+A to the browser", async () => {
    const { user, input } = await openField({ currentTime: 0 });
    await user.keyboard("130");
    await user.keyboard("{Control>}a{/Control}");
    expect(caret(input)).toEqual([0, 4]);
  });

  it("pastes only digits, and only as many as fit", async () => {
    const { user, input } = await openField({ currentTime: 0 });
    await user.paste("ab12:34:5678");
    expect(input.value).toBe("12:34:56");
    input.setSelectionRange(0, 2);
    await user.paste("98765");
    expect(input.value).toBe("98:34:56");
    await user.paste("no digits");
    expect(input.value).toBe("98:34:56");
  });

  it.each([
    ["7:99 adds up", "799", 4000, 519],
    ["99:99:99 is clamped to the end", "999999", 4000, 4000],
    ["past the end with an unknown length is sent unchanged", "999999", 0, 99 * 3600 + 99 * 60 + 99],
  ])("Go: %s", async (_name, typed, duration, expected) => {
    const { user, onGo } = await openField({ currentTime: 0, duration });
    await user.keyboard(typed);
    await user.click(screen.getByTitle("Go to timestamp (Enter)"));
    expect(onGo).toHaveBeenCalledWith(expected);
  });

  it("Go with an empty field shows the hint and stays open; the next digit clears it", async () => {
    const { user, onGo, input } = await openField({ currentTime: 0 });
    await user.keyboard("{Backspace}");
    expect(input.value).toBe("");
    await user.keyboard("{Enter}");
    expect(onGo).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("Type a time, like 1 0 3 0 for 10:30");
    expect(input.classList.contains("invalid")).toBe(true);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    await user.keyboard("4");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(input.classList.contains("invalid")).toBe(false);
  });

  it("Escape and the close button close the bar; reopening pre-fills the position again", async () => {
    const { user, input, view } = await openField({ currentTime: 65 });
    await user.keyboard("9");
    expect(input.value).toBe("9");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("search")).toBeNull();
    view.rerender(<Host currentTime={125} />);
    await user.click(screen.getByText("Find"));
    const reopened = screen.getByRole("textbox") as HTMLInputElement;
    expect(reopened.value).toBe("2:05");
    await user.click(screen.getByTitle("Close (Esc)"));
    expect(screen.queryByRole("search")).toBeNull();
  });

  it("a position of 100 hours or more shows and reads only the last six digits", async () => {
    const { user, onGo, input } = await openField({ currentTime: 100 * 3600 + 61, duration: 0 });
    expect(input.value).toBe("00:01:01");
    await user.keyboard("{Enter}");
    expect(onGo).toHaveBeenCalledWith(61);
  });

  it("the closed form is a disabled Find button without a book", () => {
    render(<Host initiallyOpen={false} disabled />);
    const trigger = screen.getByRole("button");
    expect(trigger.classList.contains("find-trigger")).toBe(true);
    expect((trigger as HTMLButtonElement).disabled).toBe(true);
    expect(trigger.getAttribute("title")).toBe("Find — go to a timestamp (Ctrl+F)");
    expect(trigger.querySelector("kbd")?.textContent).toBe("Ctrl+F");
  });
});

// A row that holds the focus, and Ctrl+F opening the bar as the page's key does.
function ShortcutHost() {
  const [open, setOpen] = useState(false);
  const [live] = useState(() => new LivePlayback());
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.key === "f") {
        e.preventDefault();
        setOpen(true);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
  return (
    <>
      <div role="option" aria-selected="false" tabIndex={0}>
        A book
      </div>
      <FindBar open={open} disabled={false} live={live} duration={600} onOpen={() => setOpen(true)} onClose={() => setOpen(false)} onGo={() => {}} />
    </>
  );
}

describe("FindBar focus", () => {
  const field = () => document.querySelector(".find-bar-input") as HTMLInputElement;
  const findButton = () => document.querySelector(".find-trigger") as HTMLButtonElement;

  it.each([
    ["Enter", "12{Enter}"],
    ["Escape", "{Escape}"],
  ])("puts the focus back where it was when Ctrl+F opened the bar, after %s", async (_name, keys) => {
    const user = setupUser();
    render(<ShortcutHost />);
    const row = screen.getByText("A book");
    row.focus();
    await user.keyboard("{Control>}f{/Control}");
    await focused(field());
    await user.keyboard(keys);
    expect(screen.queryByRole("search")).toBeNull();
    expect(document.activeElement).toBe(row);
  });

  it.each([
    ["Enter on it, then Go", "{Enter}", "5{Enter}"],
    ["Enter on it, then Escape", "{Enter}", "{Escape}"],
    ["Ctrl+F on it, then Escape", "{Control>}f{/Control}", "{Escape}"],
    ["Ctrl+F on it, then Go", "{Control>}f{/Control}", "5{Enter}"],
  ])("puts the focus back on the Find button when the bar was opened by %s", async (_name, opening, closing) => {
    const user = setupUser();
    render(<ShortcutHost />);
    findButton().focus();
    await user.keyboard(opening);
    await focused(field());
    await user.keyboard(closing);
    expect(document.activeElement).toBe(findButton());
  });

  it("names the Find button by its word alone, with its key as a shortcut", () => {
    render(<ShortcutHost />);
    const trigger = screen.getByRole("button", { name: "Find" });
    expect(trigger.getAttribute("aria-keyshortcuts")).toBe("Control+F");
  });
});
