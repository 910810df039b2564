import { act, fireEvent, render, screen } from "@testing-library/react";
import { setupUser } from "../lib/testing";
import { DEFAULT_PREFERENCES, type AppPreferences } from "../lib/types";
import { PreferencesDialog } from "./PreferencesDialog";
import { crossoverWhileTyping, enterOutcome, seekStep, settleRed, settleYellow } from "./preferencesRules";

// What the dialog is told of the native side: the data folder ("" when unknown) and whether
// updates are configured.
const KNOWN = { dataFolder: "/home/reader/.config/com.tarnhold.app", updatesConfigured: false };

function open(preferences: Partial<AppPreferences> = {}, native = KNOWN) {
  const props = {
    preferences: { ...DEFAULT_PREFERENCES, ...preferences } as AppPreferences,
    ...native,
    onClose: vi.fn(),
    onSave: vi.fn(),
    onPreviewTheme: vi.fn(),
    onRevertTheme: vi.fn(),
  };
  render(<PreferencesDialog {...props} />);
  return props;
}

const yellowField = () => screen.getByPlaceholderText("-12.0") as HTMLInputElement;
const redField = () => screen.getByPlaceholderText("-3.0") as HTMLInputElement;
const seekFields = () => screen.getAllByRole("spinbutton") as HTMLInputElement[];
const card = (name: string) => screen.getByText(name).closest(".theme-card")!;

let user: ReturnType<typeof setupUser>;
// Lets the dialog's effects run.
const flush = () => act(async () => {});

beforeEach(() => {
  user = setupUser();
});

describe("Enter in the dialog", () => {
  const enter = { key: "Enter", shiftKey: false, ctrlKey: false, metaKey: false, altKey: false };
  it.each([
    ["on a card, a pill or nowhere it saves", enter, "other", "save"],
    ["on Cancel or the close button it cancels", enter, "cancel", "cancel"],
    ["in a text field it does nothing", enter, "textField", null],
    ["with Shift it does nothing", { ...enter, shiftKey: true }, "other", null],
    ["with Ctrl it does nothing", { ...enter, ctrlKey: true }, "other", null],
    ["with Cmd it does nothing", { ...enter, metaKey: true }, "cancel", null],
    ["with Alt it still saves", { ...enter, altKey: true }, "other", "save"],
    ["another key does nothing", { ...enter, key: "a" }, "other", null],
  ] as const)("%s", (_name, e, focus, expected) => {
    expect(enterOutcome(e, focus)).toBe(expected);
  });
});

describe("crossover and seek rules", () => {
  const draft = { vu_meter_range_db: 120, vu_yellow_crossover_db: -12, vu_red_crossover_db: -3 };
  it.each([
    ["yellow below the range", settleYellow("-150", draft), -120, "-120.0"],
    ["yellow above red", settleYellow("-2", draft), -3.1, "-3.1"],
    ["yellow with a trailing unit", settleYellow("-5 dB", draft), -5, "-5.0"],
    ["yellow rounded", settleYellow("-7.26", draft), -7.3, "-7.3"],
    ["yellow not a number", settleYellow("abc", draft), -12, "-12.0"],
    ["yellow a lone minus", settleYellow("-", draft), -12, "-12.0"],
    ["yellow within a zero range falls back to 120", settleYellow("-130", { ...draft, vu_meter_range_db: 0 }), -120, "-120.0"],
    ["yellow against a missing red", settleYellow("-1", { vu_meter_range_db: 120 }), -3.1, "-3.1"],
    ["red below yellow", settleRed("-20", draft), -11.9, "-11.9"],
    ["red above zero", settleRed("5", draft), 0, "0.0"],
    ["red empty", settleRed("", draft), -3, "-3.0"],
    ["yellow with an exponent reads only its digits", settleYellow("-1e1", draft), -3.1, "-3.1"],
    ["red written as infinity", settleRed("-Infinity", draft), -3, "-3.0"],
  ])("%s", (_name, result, level, text) => {
    expect(result).toEqual({ level, text });
  });

  it.each([
    ["-150", -150],
    ["-5x", -5],
    ["-3.04", -3],
    ["abc", null],
    ["", null],
    ["-", null],
    ["Infinity", null],
    ["-1e1", -1],
  ])("while typing %j the level is %s", (text, level) => {
    expect(crossoverWhileTyping(text)).toBe(level);
  });

  it.each([
    ["0", 5, 5],
    ["0", 10, 10],
    ["", 5, 5],
    ["0.5", 5, 1],
    ["-3", 10, 1],
    ["300", 5, 300],
    ["2.5", 5, 2.5],
  ])("seek step %j with default %s is %s", (text, fallback, expected) => {
    expect(seekStep(text, fallback)).toBe(expected);
  });
});

describe("PreferencesDialog", () => {
  it("shows the fallbacks for a zero range and an empty peak mode and saves them unchanged", async () => {
    const props = open({ vu_meter_range_db: 0, vu_meter_peak_mode: "", auto_save_interval_sec: 17 });
    expect(screen.getByText("120 dB").className).toContain("active");
    expect(screen.getByText("Dynamic & Static").className).toContain("active");
    expect(screen.getAllByText(/ dB$/).filter((b) => b.className.includes("active"))).toHaveLength(1);
    await user.click(screen.getByText("Save"));
    expect(props.onSave).toHaveBeenCalledWith(
      expect.objectContaining({ vu_meter_range_db: 0, vu_meter_peak_mode: "", auto_save_interval_sec: 17 }),
    );
    expect(props.onClose).toHaveBeenCalled();
    expect(props.onRevertTheme).not.toHaveBeenCalled();
  });

  it.each([[""], ["solarized"]])("leaves every card inactive for the theme %j", async (theme) => {
    open({ theme });
    await flush();
    expect(document.querySelectorAll(".theme-card")).toHaveLength(5);
    expect(document.querySelectorAll(".theme-card.active")).toHaveLength(0);
  });

  it("previews a chosen theme at once and saves it", async () => {
    const props = open({ theme: "qm" });
    await user.click(card("Catppuccin Mocha"));
    expect(props.onPreviewTheme).toHaveBeenCalledWith("mocha");
    expect(card("Catppuccin Mocha").className).toContain("active");
    expect(card("QM Theme (Default)").className).not.toContain("active");
    // The chosen card and pills are said, not only shown by colour.
    expect(card("Catppuccin Mocha").getAttribute("aria-pressed")).toBe("true");
    expect(card("QM Theme (Default)").getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByRole("button", { name: "120 dB", pressed: true })).toBeTruthy();
    expect(screen.getByRole("button", { name: "60 dB", pressed: false })).toBeTruthy();
    await user.click(screen.getByText("Save"));
    expect(props.onSave).toHaveBeenCalledWith(expect.objectContaining({ theme: "mocha" }));
    expect(props.onRevertTheme).not.toHaveBeenCalled();
  });

  it.each([
    ["Cancel", () => user.click(screen.getByText("Cancel"))],
    ["the close button", () => user.click(screen.getByTitle("Close"))],
    ["Escape in a field", () => user.type(yellowField(), "{Escape}")],
    ["a click outside", () => user.click(document.querySelector(".modal-overlay")!)],
  ])("%s reverts the previewed theme and drops the draft", async (_name, leave) => {
    const props = open({ theme: "latte" });
    await user.click(card("Catppuccin Mocha"));
    await leave();
    expect(props.onRevertTheme).toHaveBeenCalledTimes(1);
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(props.onSave).not.toHaveBeenCalled();
  });

  it("does not close on a click inside the box", async () => {
    const props = open();
    await user.click(screen.getByText("VU Meter Peak Indicators"));
    expect(props.onClose).not.toHaveBeenCalled();
  });

  it("saves on Enter after a pill was clicked but not on Enter in a field", async () => {
    const props = open();
    await user.type(yellowField(), "{Enter}");
    await user.type(seekFields()[0], "{Enter}");
    expect(props.onSave).not.toHaveBeenCalled();
    await user.click(screen.getByText("48 dB"));
    await user.keyboard("{Enter}");
    expect(props.onSave).toHaveBeenCalledTimes(1);
    expect(props.onSave).toHaveBeenCalledWith(expect.objectContaining({ vu_meter_range_db: 48 }));
    await user.keyboard("{Shift>}{Enter}{/Shift}");
    expect(props.onSave).toHaveBeenCalledTimes(1);
  });

  // The keyboard's Enter on a choice means that choice: reached by Tab, nothing was clicked.
  it.each([
    ["a theme card", () => card("Catppuccin Mocha"), { theme: "mocha" }, "mocha"],
    ["a range pill", () => screen.getByText("96 dB"), { theme: "qm", vu_meter_range_db: 96 }, null],
    ["a peak pill", () => screen.getByText("Static Only"), { theme: "qm", vu_meter_peak_mode: "static" }, null],
  ])("Enter on %s reached by Tab chooses it and saves it", async (_name, choice, saved, previewed) => {
    const props = open({ theme: "qm" });
    await flush();
    while (document.activeElement !== choice()) await user.tab();
    await user.keyboard("{Enter}");
    expect(props.onSave).toHaveBeenCalledTimes(1);
    expect(props.onSave).toHaveBeenCalledWith(expect.objectContaining(saved));
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(props.onRevertTheme).not.toHaveBeenCalled();
    if (previewed) expect(props.onPreviewTheme).toHaveBeenCalledWith(previewed);
    else expect(props.onPreviewTheme).not.toHaveBeenCalled();
  });

  it.each([
    ["Cancel", () => screen.getByText("Cancel").closest("button")!],
    ["the close button", () => screen.getByTitle("Close")],
  ])("cancels on Enter on %s, after a theme was chosen", async (_name, button) => {
    const props = open({ theme: "qm" });
    await user.click(card("Catppuccin Mocha"));
    button().focus();
    await user.keyboard("{Enter}");
    expect(props.onSave).not.toHaveBeenCalled();
    expect(props.onRevertTheme).toHaveBeenCalledTimes(1);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("follows a crossover while typing and limits it on leaving the field", async () => {
    const props = open({ vu_yellow_crossover_db: -12, vu_red_crossover_db: -3 });
    expect(yellowField().value).toBe("-12");
    expect(redField().value).toBe("-3");
    await user.clear(yellowField());
    await user.type(yellowField(), "-150");
    expect(yellowField().value).toBe("-150");
    await user.click(screen.getByText("Theme"));
    expect(yellowField().value).toBe("-120.0");
    await user.clear(redField());
    await user.type(redField(), "abc");
    fireEvent.blur(redField());
    expect(redField().value).toBe("-3.0");
    await user.click(screen.getByText("Save"));
    expect(props.onSave).toHaveBeenCalledWith(
      expect.objectContaining({ vu_yellow_crossover_db: -120, vu_red_crossover_db: -3 }),
    );
  });

  it("keeps the typed crossover in the draft when it is saved without leaving the field", async () => {
    const props = open();
    await user.clear(yellowField());
    await user.type(yellowField(), "-150");
    fireEvent.click(screen.getByText("Save"));
    expect(props.onSave).toHaveBeenCalledWith(expect.objectContaining({ vu_yellow_crossover_db: -150 }));
  });

  it("applies the seek rules and shows the draft's value once the field is left", async () => {
    const props = open({ seek_backward_sec: 5, seek_forward_sec: 10 });
    const [back, forward] = seekFields();
    expect(back.min).toBe("1");
    expect(back.max).toBe("120");
    const leftAs = (field: HTMLInputElement, typed: string) => {
      fireEvent.focus(field);
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.blur(field);
      return field.value;
    };
    expect([leftAs(back, "0"), leftAs(forward, ""), leftAs(back, "0.5"), leftAs(forward, "300")]).toEqual([
      "5",
      "10",
      "1",
      "300",
    ]);
    await user.click(screen.getByText("Save"));
    expect(props.onSave).toHaveBeenCalledWith(expect.objectContaining({ seek_backward_sec: 1, seek_forward_sec: 300 }));
  });

  it("names the two seek fields by their direction", () => {
    open({ seek_backward_sec: 5, seek_forward_sec: 10 });
    expect(screen.getByRole("spinbutton", { name: "Seek back Interval (sec)" })).toBe(seekFields()[0]);
    expect(screen.getByRole("spinbutton", { name: "Seek forward Interval (sec)" })).toBe(seekFields()[1]);
  });

  it("lets a seek step be retyped: emptied, it stays empty with the default as its placeholder", async () => {
    const props = open({ seek_backward_sec: 5, seek_forward_sec: 10 });
    const [back, forward] = seekFields();
    await user.clear(back);
    expect([back.value, back.placeholder]).toEqual(["", "5"]);
    await user.type(back, "15");
    expect(back.value).toBe("15");
    await user.clear(forward);
    expect([forward.value, forward.placeholder]).toEqual(["", "10"]);
    // Left empty, it shows the default again.
    await user.click(screen.getByText("Theme"));
    expect([back.value, forward.value]).toEqual(["15", "10"]);
    await user.click(screen.getByText("Save"));
    expect(props.onSave).toHaveBeenCalledWith(expect.objectContaining({ seek_backward_sec: 15, seek_forward_sec: 10 }));
  });

  it("saves the default for a seek field that is still empty", async () => {
    const props = open({ seek_backward_sec: 30 });
    await flush();
    fireEvent.focus(seekFields()[0]);
    fireEvent.change(seekFields()[0], { target: { value: "" } });
    fireEvent.click(screen.getByText("Save"));
    expect(props.onSave).toHaveBeenCalledWith(expect.objectContaining({ seek_backward_sec: 5 }));
  });

  it("shows the data folder as selectable text and the update box only where updates are configured", async () => {
    const props = open({ check_for_updates: true }, { dataFolder: "/data/com.tarnhold.app", updatesConfigured: true });
    await flush();
    const folder = screen.getByText("/data/com.tarnhold.app");
    expect(folder.tagName).toBe("CODE");
    expect(folder.closest(".prefs-data-folder")!.textContent).toBe(
      "Preferences, history and corrections are saved in:/data/com.tarnhold.app",
    );
    const box = screen.getByRole("checkbox") as HTMLInputElement;
    expect(box.checked).toBe(true);
    await user.click(box);
    await user.click(screen.getByText("Save"));
    expect(props.onSave).toHaveBeenCalledWith(expect.objectContaining({ check_for_updates: false }));
  });

  it("leaves out the folder and the update box when neither is known", async () => {
    const props = open({ check_for_updates: false }, { dataFolder: "", updatesConfigured: false });
    await flush();
    expect(document.querySelector(".prefs-data-folder")).toBeNull();
    expect(screen.queryByRole("checkbox")).toBeNull();
    await user.click(screen.getByText("Save"));
    expect(props.onSave).toHaveBeenCalledWith(expect.objectContaining({ check_for_updates: false }));
  });
});
