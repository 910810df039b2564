import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useRef, type ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { ModalFrame, modalShown, standInForDialogOpener, type ModalFrameProps } from "./ModalFrame";
import { setupUser } from "./testing";

function Dialog(props: Omit<ModalFrameProps, "children">) {
  return (
    <>
      <button type="button">behind</button>
      <ModalFrame {...props}>
        <p>inside</p>
        <button type="button">answer</button>
      </ModalFrame>
    </>
  );
}

function keyDown(target: Element, key: string): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  fireEvent(target, e);
  return e;
}

describe("ModalFrame", () => {
  // How often each press closes the frame: a click inside the box, a click on the overlay beside
  // it, Escape with the focus in the box and Escape with the focus behind the overlay.
  it.each([
    ["the box", "box", { inside: 0, overlay: 1, boxEscape: 1, pageEscape: 0, escapeSuppressed: true }],
    ["the window", "window", { inside: 0, overlay: 1, boxEscape: 1, pageEscape: 1, escapeSuppressed: false }],
  ] as const)("with onClose and Escape heard on %s", (_name, escapeFrom, expected) => {
    const onClose = vi.fn();
    render(<Dialog onClose={onClose} escapeFrom={escapeFrom} />);
    const closes = (press: () => void) => {
      onClose.mockClear();
      press();
      return onClose.mock.calls.length;
    };
    let escapeSuppressed = false;
    const seen = {
      inside: closes(() => fireEvent.click(screen.getByText("inside"))),
      overlay: closes(() => fireEvent.click(document.querySelector(".modal-overlay")!)),
      boxEscape: closes(() => {
        escapeSuppressed = keyDown(screen.getByText("answer"), "Escape").defaultPrevented;
      }),
      pageEscape: closes(() => keyDown(screen.getByText("behind"), "Escape")),
    };
    expect({ ...seen, escapeSuppressed }).toEqual(expected);
  });

  it("without onClose ignores the overlay and Escape, and lets clicks inside bubble", () => {
    const outer = vi.fn();
    render(
      <div onClick={outer}>
        <Dialog />
      </div>,
    );
    fireEvent.click(document.querySelector(".modal-overlay")!);
    fireEvent.click(screen.getByText("inside"));
    const e = keyDown(screen.getByText("answer"), "Escape");
    expect(e.defaultPrevented).toBe(false);
    expect(outer).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("passes other keys in the box to the dialog, and Escape only when the frame does not take it", () => {
    const keys: string[] = [];
    const { unmount } = render(<Dialog onClose={() => {}} onKeyDown={(e) => keys.push(e.key)} />);
    keyDown(screen.getByText("answer"), "Enter");
    keyDown(screen.getByText("answer"), "Escape");
    unmount();
    render(<Dialog onKeyDown={(e) => keys.push(e.key)} />);
    keyDown(screen.getByText("answer"), "Escape");
    expect(keys).toEqual(["Enter", "Escape"]);
  });

  it("stops hearing Escape on the window once closed", () => {
    const onClose = vi.fn();
    const { unmount } = render(<Dialog onClose={onClose} escapeFrom="window" />);
    unmount();
    keyDown(document.body, "Escape");
    expect(onClose).not.toHaveBeenCalled();
  });

  it("calls the latest onClose on Escape in the page", () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Dialog onClose={first} escapeFrom="window" />);
    rerender(<Dialog onClose={second} escapeFrom="window" />);
    keyDown(document.body, "Escape");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("marks the box as a modal dialog with the given name, classes and style", () => {
    render(<Dialog label="Export" className="shortcuts-dialog" style={{ maxWidth: 600 }} />);
    const box = screen.getByRole("dialog", { name: "Export" });
    expect(box.getAttribute("aria-modal")).toBe("true");
    expect(box.className).toBe("modal-dialog shortcuts-dialog");
    expect(box.style.maxWidth).toBe("600px");
    expect(box.parentElement!.className).toBe("modal-overlay");
  });

  it("is seen as shown while it exists", () => {
    expect(modalShown()).toBe(false);
    const { unmount } = render(<Dialog />);
    expect(modalShown()).toBe(true);
    unmount();
    expect(modalShown()).toBe(false);
  });

  it("focuses the given control when it opens", () => {
    function WithAnswer() {
      const answer = useRef<HTMLButtonElement>(null);
      return (
        <ModalFrame initialFocus={answer}>
          <button type="button">other</button>
          <button type="button" ref={answer}>
            answer
          </button>
        </ModalFrame>
      );
    }
    render(<WithAnswer />);
    expect(document.activeElement).toBe(screen.getByText("answer"));
  });

  it("focuses the box itself, made focusable, when asked", () => {
    render(<Dialog initialFocus="box" labelledBy="t" />);
    const box = screen.getByRole("dialog");
    expect(document.activeElement).toBe(box);
    expect(box.getAttribute("tabindex")).toBe("-1");
    expect(box.getAttribute("aria-labelledby")).toBe("t");
  });

  it("focuses the box itself, made focusable, without a focus target", () => {
    render(<Dialog onClose={() => {}} />);
    const box = screen.getByRole("dialog");
    expect(document.activeElement).toBe(box);
    expect(box.getAttribute("tabindex")).toBe("-1");
  });
});

// A page with controls around the frame's place, and the frames shown by name.
function Page({ frames, extra }: { frames: string[]; extra?: ReactNode }) {
  return (
    <>
      <header>
        <button type="button">opener</button>
      </header>
      <main>
        <section>
          <button type="button">behind</button>
          {extra}
          {frames.includes("inner") && (
            <ModalFrame label="inner">
              <button type="button">inner answer</button>
            </ModalFrame>
          )}
        </section>
      </main>
      {frames.includes("outer") && (
        <ModalFrame label="outer">
          <button type="button">outer answer</button>
        </ModalFrame>
      )}
    </>
  );
}

// Which of these elements carry `inert`, by their text or dialog name.
function inertOnes(): string[] {
  return [...document.querySelectorAll("[inert]")].map(
    (e) => e.getAttribute("aria-label") ?? e.querySelector("[aria-label]")?.getAttribute("aria-label") ?? e.textContent ?? "",
  );
}

describe("ModalFrame keeps the focus in the newest dialog", () => {
  it("makes everything beside the dialog inert while it is shown, and only that", () => {
    const { rerender, unmount } = render(<Page frames={[]} />);
    expect(inertOnes()).toEqual([]);
    rerender(<Page frames={["inner"]} />);
    expect(inertOnes()).toEqual(["opener", "behind"]);
    expect(screen.getByRole("dialog").closest("[inert]")).toBeNull();
    rerender(<Page frames={[]} />);
    expect(inertOnes()).toEqual([]);
    unmount();
  });

  it("shuts out what is added beside the dialog while it is shown", async () => {
    const { rerender } = render(<Page frames={["inner"]} />);
    rerender(<Page frames={["inner"]} extra={<button type="button">banner</button>} />);
    await waitFor(() => expect(screen.getByText("banner").hasAttribute("inert")).toBe(true));
    expect(screen.getByText("inner answer").closest("[inert]")).toBeNull();
  });

  it("shuts out an older dialog while a newer one is shown, and gives it back after", () => {
    const { rerender } = render(<Page frames={["inner"]} />);
    rerender(<Page frames={["inner", "outer"]} />);
    expect(screen.getByText("inner answer").closest("[inert]")).not.toBeNull();
    expect(screen.getByText("outer answer").closest("[inert]")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("dialog", { name: "outer" }));
    rerender(<Page frames={["inner"]} />);
    expect(inertOnes()).toEqual(["opener", "behind"]);
    // The focus goes back into the older dialog, which had it.
    expect(document.activeElement).toBe(screen.getByRole("dialog", { name: "inner" }));
  });

  it("leaves alone what was inert before it opened", () => {
    const { rerender } = render(<Page frames={[]} extra={<div inert>asleep</div>} />);
    rerender(<Page frames={["inner"]} extra={<div inert>asleep</div>} />);
    rerender(<Page frames={[]} extra={<div inert>asleep</div>} />);
    expect(inertOnes()).toEqual(["asleep"]);
  });

  it("gives the focus back to where it was when it closes", async () => {
    const { rerender } = render(<Page frames={[]} />);
    screen.getByText("opener").focus();
    rerender(<Page frames={["outer"]} />);
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
    await setupUser().tab();
    rerender(<Page frames={[]} />);
    expect(document.activeElement).toBe(screen.getByText("opener"));
  });

  it.each([
    ["left the page meanwhile", true],
    ["was gone as it opened", false],
  ])("gives the focus to the stand-in for an opener that %s", (_name, openFirst) => {
    const form = <input aria-label="form" />;
    const standIn = <button type="button">stand-in</button>;
    const { rerender } = render(<Page frames={[]} extra={<div>{standIn}{form}</div>} />);
    screen.getByLabelText("form").focus();
    if (openFirst) rerender(<Page frames={["outer"]} extra={<div>{standIn}{form}</div>} />);
    rerender(<Page frames={["outer"]} extra={<div>{standIn}</div>} />);
    standInForDialogOpener(screen.getByText("stand-in"));
    rerender(<Page frames={[]} extra={<div>{standIn}</div>} />);
    expect(document.activeElement).toBe(screen.getByText("stand-in"));
  });

  it("keeps its opener when that is still there, whatever stands in", () => {
    const { rerender } = render(<Page frames={[]} extra={<button type="button">stand-in</button>} />);
    screen.getByText("opener").focus();
    rerender(<Page frames={["outer"]} extra={<button type="button">stand-in</button>} />);
    standInForDialogOpener(screen.getByText("stand-in"));
    rerender(<Page frames={[]} extra={<button type="button">stand-in</button>} />);
    expect(document.activeElement).toBe(screen.getByText("opener"));
  });

  it("keeps a focus that the close moved on purpose", () => {
    const { rerender } = render(<Page frames={[]} />);
    screen.getByText("opener").focus();
    rerender(<Page frames={["outer"]} />);
    rerender(<Page frames={[]} extra={<input aria-label="form" autoFocus />} />);
    expect(document.activeElement).toBe(screen.getByLabelText("form"));
  });

  // Where each press of Tab (or Shift+Tab) leaves the focus, from the box's own focus at the start.
  it.each([
    ["Tab", "{Tab}", ["first", "middle", "last", "first", "middle"]],
    ["Shift+Tab", "{Shift>}{Tab}{/Shift}", ["last", "middle", "first", "last"]],
  ])("%s goes round the dialog's own controls", async (_name, keys, expected) => {
    render(
      <>
        <button type="button">behind</button>
        <ModalFrame>
          <button type="button">first</button>
          <button type="button" disabled>
            off
          </button>
          <span tabIndex={-1}>not a stop</span>
          <input aria-label="middle" />
          <button type="button">last</button>
        </ModalFrame>
        <button type="button">after</button>
      </>,
    );
    const user = setupUser();
    const seen: string[] = [];
    for (let i = 0; i < expected.length; i++) {
      await user.keyboard(keys);
      const at = document.activeElement as HTMLElement;
      seen.push(at.getAttribute("aria-label") ?? at.textContent ?? "");
    }
    expect(seen).toEqual(expected);
  });

  it("keeps Tab on a box without controls", async () => {
    render(
      <>
        <button type="button">behind</button>
        <ModalFrame>
          <p>Working…</p>
        </ModalFrame>
      </>,
    );
    const user = setupUser();
    await user.tab();
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
  });
});
