import { act, render, screen, waitFor } from "@testing-library/react";
import { fireEvent } from "@testing-library/react";
import { invoke, listen } from "../bridge";
import { GuideWindow } from "./GuideWindow";

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  listen: vi.fn(),
}));

const invokeMock = vi.mocked(invoke);
const listenMock = vi.mocked(listen);
let themeHandler: ((e: { event: string; payload: unknown }) => void) | null;
const unlisten = vi.fn();

function answer(answers: Record<string, () => Promise<unknown>>) {
  invokeMock.mockImplementation((cmd: string) => (answers[cmd] ?? (() => Promise.resolve(null)))() as never);
}

beforeEach(() => {
  invokeMock.mockReset();
  listenMock.mockReset();
  unlisten.mockReset();
  themeHandler = null;
  listenMock.mockImplementation(async (_event, handler) => {
    themeHandler = handler as typeof themeHandler;
    return unlisten;
  });
  document.documentElement.setAttribute("data-theme", "latte");
});

describe("GuideWindow", () => {
  it("renders the guide text and takes the saved theme, an empty one as qm", async () => {
    answer({
      get_users_guide_content: () => Promise.resolve("# Welcome\n<b>not bold</b>"),
      get_app_preferences: () => Promise.resolve({ theme: "" }),
    });
    render(<GuideWindow />);
    expect(await screen.findByRole("heading", { name: "Welcome" })).toBeTruthy();
    expect(screen.getByText("<b>not bold</b>")).toBeTruthy();
    await waitFor(() => expect(document.documentElement.getAttribute("data-theme")).toBe("qm"));
  });

  it("gives its scrolling element the focus as it opens, so the scrolling keys work at once", () => {
    answer({});
    const { container } = render(<GuideWindow />);
    const scroller = container.querySelector<HTMLElement>(".guide-window")!;
    expect(document.activeElement).toBe(scroller);
    // Focusable by the page, not a Tab stop of its own.
    expect(scroller.tabIndex).toBe(-1);
  });

  it("shows a load failure as text under the working title bar", async () => {
    answer({
      get_users_guide_content: () => Promise.reject("<i>users_guide/users_guide.md not found</i>"),
      get_app_preferences: () => Promise.reject("no prefs"),
    });
    render(<GuideWindow />);
    expect(
      await screen.findByText("Could not load guide: <i>users_guide/users_guide.md not found</i>"),
    ).toBeTruthy();
    expect(document.querySelector(".guide-window i")).toBeNull();
    // A failed preferences read leaves the window's own theme.
    expect(document.documentElement.getAttribute("data-theme")).toBe("latte");
    fireEvent.click(screen.getByTitle("Close (Esc)"));
    expect(invokeMock).toHaveBeenCalledWith("close_users_guide", {});
  });

  it("follows theme_changed, an empty payload as qm, and stops listening when it goes away", async () => {
    answer({ get_app_preferences: () => new Promise(() => {}) });
    const { unmount } = render(<GuideWindow />);
    await waitFor(() => expect(themeHandler).not.toBeNull());
    act(() => themeHandler!({ event: "theme_changed", payload: "frappe" }));
    expect(document.documentElement.getAttribute("data-theme")).toBe("frappe");
    act(() => themeHandler!({ event: "theme_changed", payload: null }));
    expect(document.documentElement.getAttribute("data-theme")).toBe("qm");
    unmount();
    expect(unlisten).toHaveBeenCalled();
  });

  it.each([
    ["Escape", { key: "Escape" }, true],
    ["Ctrl+W", { key: "w", ctrlKey: true }, true],
    ["Meta+W", { key: "w", metaKey: true }, true],
    ["Ctrl+Shift+W", { key: "W", ctrlKey: true, shiftKey: true }, false],
    ["a plain w", { key: "w" }, false],
  ])("%s: closes the window as expected", async (_name, init, closes) => {
    answer({ close_users_guide: () => Promise.reject("cannot close") });
    render(<GuideWindow />);
    const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
    act(() => {
      window.dispatchEvent(event);
    });
    const closeCalls = invokeMock.mock.calls.filter(([cmd]) => cmd === "close_users_guide");
    expect(closeCalls.length > 0).toBe(closes);
    expect(event.defaultPrevented).toBe(closes);
    // A failed close is ignored: the page stays as it was.
    await act(async () => {});
    expect(screen.getByText("Ostrel Application User's Guide")).toBeTruthy();
  });
});
