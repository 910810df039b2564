import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Update } from "../bridge";
import { setupUser } from "../lib/testing";
import {
  checkFailedMessage,
  finishCorrectionFirstMessage,
  installFailedMessage,
  updateAvailableMessage,
  upToDateMessage,
} from "./messages";
import { UpdateBanner } from "./UpdateBanner";
import { updatePercentage, UpdateProgressDialog } from "./UpdateProgressDialog";
import type { UpdatePhase } from "./useUpdater";

let user: ReturnType<typeof setupUser>;
beforeEach(() => {
  user = setupUser();
});

function update(version: string, body: string | null): Update {
  return { rid: 1, version, currentVersion: "0.0.8", body, date: null, downloadAndInstall: vi.fn() };
}

function bodyOf(message: { body: React.ReactNode }): HTMLElement {
  return render(<div>{message.body}</div>).container.firstChild as HTMLElement;
}

describe("UpdateBanner", () => {
  it("shows the version without its prefix and runs each action", async () => {
    const actions = { onUpdateNow: vi.fn(), onShowDetails: vi.fn(), onLater: vi.fn() };
    render(<UpdateBanner update={update("v1.2.3", "Faster seeking.")} {...actions} />);
    const banner = screen.getByRole("status");
    expect(banner).toHaveProperty("className", "update-banner");
    expect(banner.querySelector(".update-banner-text")!.textContent).toBe(
      "A new version of the Ostrel is ready (version 1.2.3).",
    );
    await user.click(screen.getByRole("button", { name: "What's new?" }));
    await user.click(screen.getByRole("button", { name: "Update now" }));
    const later = screen.getByRole("button", { name: "Later" });
    expect(later.getAttribute("title")).toBe("Remind me next time");
    await user.click(later);
    expect(actions.onShowDetails).toHaveBeenCalledTimes(1);
    expect(actions.onUpdateNow).toHaveBeenCalledTimes(1);
    expect(actions.onLater).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Update now" }).className).toBe("btn-action primary update-banner-button");
  });

  it.each([null, ""])("has no \"What's new?\" when the notes are %j", (body) => {
    render(<UpdateBanner update={update("1.2.3", body)} onUpdateNow={vi.fn()} onShowDetails={vi.fn()} onLater={vi.fn()} />);
    expect(screen.queryByRole("button", { name: "What's new?" })).toBeNull();
  });
});

describe("updatePercentage", () => {
  const cases: [string, UpdatePhase, number | null][] = [
    ["idle", { kind: "idle" }, null],
    ["installing", { kind: "installing" }, null],
    ["unknown length", { kind: "downloading", downloaded: 500, total: null }, null],
    ["zero length", { kind: "downloading", downloaded: 500, total: 0 }, null],
    ["nothing yet", { kind: "downloading", downloaded: 0, total: 1000 }, 0],
    ["rounds down", { kind: "downloading", downloaded: 1234, total: 10000 }, 12],
    ["half rounds up", { kind: "downloading", downloaded: 125, total: 1000 }, 13],
    ["done", { kind: "downloading", downloaded: 1000, total: 1000 }, 100],
    ["more than announced", { kind: "downloading", downloaded: 1500, total: 1000 }, 100],
  ];
  it.each(cases)("%s", (_name, phase, expected) => {
    expect(updatePercentage(phase)).toBe(expected);
  });
});

describe("UpdateProgressDialog", () => {
  it("draws nothing while idle", () => {
    const { container } = render(<UpdateProgressDialog phase={{ kind: "idle" }} version="1.2.3" />);
    expect(container.innerHTML).toBe("");
  });

  it("shows the percentage of a download of known length", () => {
    render(<UpdateProgressDialog phase={{ kind: "downloading", downloaded: 1, total: 4 }} version="v1.2.3" />);
    const dialog = screen.getByRole("dialog");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByRole("heading").textContent).toBe("Updating to version 1.2.3");
    expect(screen.getByText("Downloading the update…")).toBeTruthy();
    const bar = dialog.querySelector(".update-progress-bar") as HTMLElement;
    expect(bar.style.width).toBe("25%");
    expect(bar.classList.contains("indeterminate")).toBe(false);
    expect(dialog.querySelector(".update-progress")!.getAttribute("aria-hidden")).toBeNull();
    expect(dialog.querySelector(".update-progress-pct")!.textContent).toBe("25%");
    expect(screen.getByText("Your place in the book and your Corrections are saved.")).toBeTruthy();
    expect(dialog.querySelectorAll("button")).toHaveLength(0);
  });

  it("shows the moving bar without a percentage otherwise", () => {
    const phases: UpdatePhase[] = [{ kind: "downloading", downloaded: 10, total: null }, { kind: "installing" }];
    for (const phase of phases) {
      const { container, unmount } = render(<UpdateProgressDialog phase={phase} version="1.2.3" />);
      expect(container.querySelector(".update-progress-bar.indeterminate")).not.toBeNull();
      expect(container.querySelector(".update-progress")!.getAttribute("aria-hidden")).toBe("true");
      expect(container.querySelector(".update-progress-pct")).toBeNull();
      unmount();
    }
    render(<UpdateProgressDialog phase={{ kind: "installing" }} version="1.2.3" />);
    expect(screen.getByText("Installing the update. The Ostrel will close and open again by itself.")).toBeTruthy();
  });

  it("is not closed by a press on the overlay or by Escape", async () => {
    render(<UpdateProgressDialog phase={{ kind: "installing" }} version="1.2.3" />);
    const overlay = document.querySelector(".modal-overlay") as HTMLElement;
    await user.click(overlay);
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});

describe("messages", () => {
  it("details of an update: version without prefix, the running one unchanged, the notes as written", () => {
    const onUpdateNow = vi.fn();
    const message = updateAvailableMessage("v1.2.3", "Faster  seeking.\nNew themes.", "v0.0.8", onUpdateNow);
    expect(message.title).toBe("Version 1.2.3 is available");
    expect(message.confirmLabel).toBe("Update now");
    expect(message.onConfirm).toBe(onUpdateNow);
    expect(message.warning).toBeFalsy();
    const paragraphs = [...bodyOf(message).querySelectorAll("p")];
    expect(paragraphs.map((p) => p.textContent)).toEqual([
      "A new version of the Ostrel is ready (you have version v0.0.8). Updating takes a minute or two; the app will close and open again by itself.",
      "What's new:",
      "Faster  seeking.\nNew themes.",
    ]);
    // The heading is drawn as one, and the notes keep their line breaks and spaces (pre-wrap).
    expect(paragraphs[1].className).toBe("update-notes-heading");
    expect(paragraphs[2].className).toBe("update-notes");
  });

  it("details without notes or a known running version", () => {
    for (const notes of ["", null, undefined]) {
      const { textContent } = bodyOf(updateAvailableMessage("1.2.3", notes, "", vi.fn()));
      expect(textContent).toBe(
        "A new version of the Ostrel is ready. Updating takes a minute or two; the app will close and open again by itself.",
      );
    }
  });

  it("up to date, with and without a version", () => {
    expect(upToDateMessage("0.0.8")).toEqual({
      title: "You're up to date",
      body: "You have the latest version of the Ostrel (version 0.0.8).",
    });
    expect(upToDateMessage("").body).toBe("You have the latest version of the Ostrel.");
  });

  it("failures carry the native text as their details line", () => {
    const cases = [
      [
        checkFailedMessage("Timeout was reached"),
        "Couldn't check for updates",
        "The Ostrel couldn't reach the update service. Please check that you're connected to the internet, then try again with Help → Check for Updates.",
        "Timeout was reached",
      ],
      [
        installFailedMessage("The update's signature does not match the downloaded file."),
        "The update didn't finish",
        "Nothing has changed — your current version still works. Please try again later. If it keeps happening, download the new version from the website instead.",
        "The update's signature does not match the downloaded file.",
      ],
    ] as const;
    for (const [message, title, lead, error] of cases) {
      expect(message.title).toBe(title);
      expect(message.warning).toBe(true);
      const paragraphs = [...bodyOf(message).querySelectorAll("p")];
      expect(paragraphs.map((p) => p.textContent)).toEqual([lead, `Details for whoever helps you: ${error}`]);
      expect(paragraphs[1].className).toBe("message-detail");
    }
  });

  it("a correction being written comes first", () => {
    expect(finishCorrectionFirstMessage()).toEqual({
      title: "Finish your Correction first",
      body: "Please save or cancel the Correction you're writing, then choose Update now again.",
    });
  });
});
