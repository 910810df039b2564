import { fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { ModalFrame, modalShown, type ModalFrameProps } from "./ModalFrame";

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
    expect(box.hasAttribute("tabindex")).toBe(false);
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

  it("leaves the focus where it was without a focus target", () => {
    render(<Dialog onClose={() => {}} />);
    expect(document.activeElement).toBe(document.body);
  });
});
