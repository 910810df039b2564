import { render } from "@testing-library/react";
import { ModalFrame } from "../lib/ModalFrame";
import {
  globalKeyAction,
  useGlobalKeys,
  type GlobalKeyAction,
  type GlobalKeyContext,
  type GlobalKeysInput,
  type KeyDown,
} from "./globalKeys";

const base: GlobalKeyContext = {
  isMac: false,
  isModalOpen: false,
  dialogShown: false,
  hasTrack: true,
  inTextField: false,
  seekBackwardSec: 5,
  seekForwardSec: 10,
};

function key(init: Partial<KeyDown>): KeyDown {
  return { key: "", code: "", ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...init };
}

const ctrl = (k: string, extra: Partial<KeyDown> = {}) => key({ key: k, ctrlKey: true, ...extra });

const named = (action: GlobalKeyAction | null) =>
  action === null ? null : action.kind === "seekRelative" ? `${action.kind}:${action.seconds}` : action.kind;

describe("globalKeyAction", () => {
  const cases: [string, KeyDown, Partial<GlobalKeyContext>, string | null][] = [
    ["Ctrl+Q quits", ctrl("q"), {}, "quit"],
    ["Ctrl+Shift+Q quits", ctrl("Q", { code: "KeyQ" }), {}, "quit"],
    ["Ctrl+Q quits with a modal open", ctrl("q"), { isModalOpen: true }, "quit"],
    ["Ctrl+Q quits in a text field", ctrl("q"), { inTextField: true }, "quit"],
    ["Ctrl+Alt+Q (AltGr) does not quit", ctrl("q", { altKey: true }), {}, null],
    ["Ctrl+Q is the platform's on a Mac", ctrl("q"), { isMac: true }, null],
    ["Ctrl+O opens", ctrl("o"), {}, "open"],
    ["Cmd+O opens", key({ key: "o", metaKey: true }), {}, "open"],
    ["Ctrl+Shift+O does nothing", ctrl("O"), {}, null],
    ["Ctrl+O with Caps Lock does nothing", ctrl("O", { code: "KeyO" }), {}, null],
    ["Ctrl+O works in a text field", ctrl("o"), { inTextField: true }, "open"],
    ["Ctrl+O works without a book", ctrl("o"), { hasTrack: false }, "open"],
    ["Ctrl+W closes", ctrl("w"), {}, "close"],
    ["Ctrl+W closes from a text field", ctrl("w"), { inTextField: true }, "close"],
    ["Ctrl+Shift+W does nothing", ctrl("W"), {}, null],
    ["Ctrl+F finds", ctrl("f"), {}, "find"],
    ["Ctrl+Shift+F finds", ctrl("F"), {}, "find"],
    ["Ctrl+F finds from a text field", ctrl("f"), { inTextField: true }, "find"],
    ["Ctrl+, opens the preferences", ctrl(","), {}, "preferences"],
    ["Space toggles", key({ key: " ", code: "Space" }), {}, "togglePlay"],
    ["Space by code on any layout", key({ key: "x", code: "Space" }), {}, "togglePlay"],
    ["a space character from another key is no Space", key({ key: " ", code: "Numpad0" }), {}, null],
    ["Space types in a text field", key({ key: " ", code: "Space" }), { inTextField: true }, null],
    ["Shift+Left skips back", key({ key: "ArrowLeft", code: "ArrowLeft" }), {}, "seekRelative:-5"],
    ["Right skips forward", key({ key: "ArrowRight", code: "ArrowRight" }), {}, "seekRelative:10"],
    ["the arrows move the caret in a text field", key({ code: "ArrowLeft" }), { inTextField: true }, null],
    ["/ starts a correction", key({ key: "/", code: "Slash" }), {}, "startNote"],
    ["/ without a book is left alone", key({ key: "/", code: "Slash" }), { hasTrack: false }, null],
    ["/ types in a text field", key({ key: "/" }), { inTextField: true }, null],
    ["another key is left alone", key({ key: "a", code: "KeyA" }), {}, null],
  ];
  it.each(cases)("%s", (_name, e, ctx, expected) => {
    expect(named(globalKeyAction(e, { ...base, ...ctx }))).toBe(expected);
  });

  // Every key but Ctrl+Q stands aside while a modal is open.
  it.each([
    ["Space", key({ key: " ", code: "Space" })],
    ["ArrowLeft", key({ code: "ArrowLeft" })],
    ["ArrowRight", key({ code: "ArrowRight" })],
    ["/", key({ key: "/" })],
    ["Ctrl+O", ctrl("o")],
    ["Ctrl+W", ctrl("w")],
    ["Ctrl+F", ctrl("f")],
    ["Ctrl+,", ctrl(",")],
  ])("%s does nothing while a modal is open", (_name, e) => {
    expect(globalKeyAction(e, { ...base, isModalOpen: true, dialogShown: true })).toBeNull();
  });

  // Behind a dialog that lets the page's keys through (Export), only playing and seeking act.
  const behindDialog: [string, KeyDown, Partial<GlobalKeyContext>, string | null][] = [
    ["Ctrl+W does not close the book", ctrl("w"), {}, null],
    ["Ctrl+W from the dialog's field does not close it", ctrl("w"), { inTextField: true }, null],
    ["Ctrl+O does not open books", ctrl("o"), {}, null],
    ["Ctrl+F does not open the find bar", ctrl("f"), {}, null],
    ["/ does not open the correction form", key({ key: "/", code: "Slash" }), {}, null],
    ["Ctrl+, does not open the preferences", ctrl(","), {}, null],
    ["Ctrl+Q still quits", ctrl("q"), {}, "quit"],
    ["Space still toggles", key({ key: " ", code: "Space" }), {}, "togglePlay"],
    ["Space in the dialog's field types", key({ key: " ", code: "Space" }), { inTextField: true }, null],
    ["Left still skips back", key({ code: "ArrowLeft" }), {}, "seekRelative:-5"],
    ["Right still skips forward", key({ code: "ArrowRight" }), {}, "seekRelative:10"],
  ];
  it.each(behindDialog)("behind the Export dialog: %s", (_name, e, ctx, expected) => {
    expect(named(globalKeyAction(e, { ...base, dialogShown: true, ...ctx }))).toBe(expected);
  });
});

describe("useGlobalKeys", () => {
  type Actions = Omit<GlobalKeysInput, "isModalOpen" | "hasTrack" | "seekBackwardSec" | "seekForwardSec">;
  // `dialog` shows a dialog that no flag names, as the notes panel shows its Export dialog.
  function Harness(props: { hasTrack: boolean; actions: Actions; dialog?: boolean }) {
    useGlobalKeys({ isModalOpen: false, hasTrack: props.hasTrack, seekBackwardSec: 5, seekForwardSec: 10, ...props.actions });
    return (
      <>
        <input aria-label="field" />
        {props.dialog && (
          <ModalFrame onClose={() => {}} escapeFrom="window" label="Export">
            <button type="button">Copy</button>
          </ModalFrame>
        )}
      </>
    );
  }
  const makeActions = (): Actions => ({
    quitProgram: vi.fn(),
    openFiles: vi.fn(),
    closeTrack: vi.fn(),
    openFind: vi.fn(),
    openPreferences: vi.fn(),
    togglePlay: vi.fn(),
    seekRelative: vi.fn(),
    startCapturingNote: vi.fn(),
  });
  const press = (target: EventTarget, init: KeyboardEventInit) => {
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e;
  };

  it("cancels the keys it handles and leaves the others", () => {
    const actions = makeActions();
    render(<Harness hasTrack={false} actions={actions} />);
    expect(press(document.body, { key: " ", code: "Space" }).defaultPrevented).toBe(true);
    expect(actions.togglePlay).toHaveBeenCalledTimes(1);
    // "/" without a book: the key is not cancelled, so it reaches the page.
    expect(press(document.body, { key: "/", code: "Slash" }).defaultPrevented).toBe(false);
    expect(actions.startCapturingNote).not.toHaveBeenCalled();
  });

  it("sees the focused text field and uses the latest state", () => {
    const actions = makeActions();
    const { rerender, getByLabelText } = render(<Harness hasTrack={false} actions={actions} />);
    rerender(<Harness hasTrack={true} actions={actions} />);
    expect(press(document.body, { key: "/" }).defaultPrevented).toBe(true);
    expect(actions.startCapturingNote).toHaveBeenCalledTimes(1);

    const field = getByLabelText("field");
    field.focus();
    expect(press(field, { key: " ", code: "Space" }).defaultPrevented).toBe(false);
    expect(press(field, { key: "ArrowRight", code: "ArrowRight" }).defaultPrevented).toBe(false);
    expect(actions.togglePlay).not.toHaveBeenCalled();
    expect(actions.seekRelative).not.toHaveBeenCalled();
    expect(press(field, { key: "w", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(actions.closeTrack).toHaveBeenCalledTimes(1);
  });

  it("undoes and redoes in a text field through the editing commands", () => {
    const exec = vi.fn(() => true);
    Object.defineProperty(document, "execCommand", { value: exec, configurable: true });
    const actions = makeActions();
    const { getByLabelText } = render(<Harness hasTrack={true} actions={actions} />);
    expect(press(document.body, { key: "z", ctrlKey: true }).defaultPrevented).toBe(false);
    expect(exec).not.toHaveBeenCalled();
    const field = getByLabelText("field");
    field.focus();
    expect(press(field, { key: "z", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(press(field, { key: "y", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(exec.mock.calls.map((c) => (c as unknown[])[0])).toEqual(["undo", "redo"]);
  });

  it("behind a dialog on the page's overlay, plays and seeks but neither closes, opens nor finds", () => {
    const actions = makeActions();
    const { rerender } = render(<Harness hasTrack={true} actions={actions} dialog />);
    for (const init of [
      { key: "w", ctrlKey: true },
      { key: "o", ctrlKey: true },
      { key: "f", ctrlKey: true },
      { key: ",", ctrlKey: true },
      { key: "/", code: "Slash" },
    ]) {
      expect(press(document.activeElement!, init).defaultPrevented).toBe(false);
    }
    expect(press(document.activeElement!, { key: " ", code: "Space" }).defaultPrevented).toBe(true);
    press(document.activeElement!, { key: "ArrowRight", code: "ArrowRight" });
    const ran = (a: Actions) => Object.entries(a).filter(([, fn]) => vi.mocked(fn).mock.calls.length > 0).map(([name]) => name);
    expect(ran(actions)).toEqual(["togglePlay", "seekRelative"]);
    // Once it has closed, the same keys act again.
    rerender(<Harness hasTrack={true} actions={actions} />);
    press(document.body, { key: "w", ctrlKey: true });
    expect(actions.closeTrack).toHaveBeenCalledTimes(1);
  });

  it("stops listening when it goes away", () => {
    const actions = makeActions();
    const { unmount } = render(<Harness hasTrack={true} actions={actions} />);
    unmount();
    press(document.body, { key: " ", code: "Space" });
    expect(actions.togglePlay).not.toHaveBeenCalled();
  });
});
