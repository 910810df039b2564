import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { MessageModal } from "./MessageModal";

describe("MessageModal", () => {
  it("without a confirmation shows one focused OK that closes", () => {
    const onClose = vi.fn();
    render(<MessageModal title="Nothing to import" body="This corrections file is empty." onClose={onClose} />);
    const ok = screen.getByRole("button", { name: "OK" });
    expect(screen.getAllByRole("button")).toEqual([ok]);
    expect(document.activeElement).toBe(ok);
    expect(document.querySelector("svg")).toBeNull();
    fireEvent.click(ok);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("with a confirmation offers Cancel first; the confirm button does not close by itself", () => {
    const onClose = vi.fn();
    const onConfirm = vi.fn();
    render(
      <MessageModal title="Different recording" body="b" warning confirmLabel="Import Anyway" onConfirm={onConfirm} onClose={onClose} />,
    );
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cancel", "Import Anyway"]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Import Anyway" }));
    expect(screen.getByRole("heading").querySelector("svg")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Import Anyway" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a text", "This corrections file is empty.", "This corrections file is empty."],
    ["paragraphs", <><p><strong>book.mp3</strong></p><p>no such file</p></>, "book.mp3 no such file"],
  ])("is named by its title and described by its message in %s", (_name, body, description) => {
    render(<MessageModal title="Couldn't open audiobook" body={body} warning onClose={() => {}} />);
    expect(screen.getByRole("dialog", { name: "Couldn't open audiobook", description })).toBeTruthy();
  });

  it("a question whose confirmation throws work away starts on Cancel", () => {
    render(
      <MessageModal title="Discard the unsaved correction?" body="b" warning confirmLabel="Quit" destructive onConfirm={() => {}} onClose={() => {}} />,
    );
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cancel", "Quit"]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
  });

  it("closes on Escape inside it and on a click beside it, not on a click inside it", () => {
    const onClose = vi.fn();
    render(<MessageModal title="t" body={<p>text</p>} onClose={onClose} />);
    fireEvent.click(screen.getByText("text"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByText("text"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(document.querySelector(".modal-overlay")!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("shows a native text as text, never as markup", () => {
    render(<MessageModal title="Import failed" body={'<img src=x onerror="alert(1)">'} onClose={() => {}} />);
    expect(document.querySelector(".modal-body img")).toBeNull();
    expect(document.querySelector(".modal-body")!.textContent).toBe('<img src=x onerror="alert(1)">');
  });
});
