// The texts of the books flow's messages: a book not found or left out of an opening, a draft
// about to be discarded, and the page come back.
import { errorText } from "../lib/errorText";
import { fileNameOf } from "../lib/fileNames";
import type { MessageSpec } from "../lib/types";
import { cannotOpenMessage } from "../transport";

export function bookNotFoundMessage(path: string): MessageSpec {
  return {
    title: "Audiobook not found",
    warning: true,
    body: (
      <>
        <p>
          <strong>{fileNameOf(path)}</strong> couldn't be opened. It may have been moved, renamed or deleted, or it
          may be on a drive that isn't connected.
        </p>
        <p className="message-below">
          To find it, choose File → Open… Your corrections and listening position will still be there when you open it
          from its new location.
        </p>
      </>
    ),
  };
}

// A file the open dialog gave that could not be read, with the native side's text.
export interface LeftOutFile {
  path: string;
  error: unknown;
}

// The files an opening left out: each one's name in bold and, below it, why.
export function leftOutMessage(files: LeftOutFile[]): MessageSpec {
  if (files.length === 1) return cannotOpenMessage(files[0].path, files[0].error);
  return {
    title: `Couldn't open ${files.length} audiobooks`,
    warning: true,
    body: (
      <>
        {files.map(({ path, error }, i) => (
          <div key={i} className={i === 0 ? undefined : "message-below"}>
            <p>
              <strong>{fileNameOf(path)}</strong>
            </p>
            <p>{errorText(error)}</p>
          </div>
        ))}
      </>
    ),
  };
}

// Closing a book, or quitting, while the correction form holds typed text: Cancel, focused
// first, keeps it.
const DISCARDING = {
  close: { confirmLabel: "Close Book", consequence: "Closing the book discards it." },
  quit: { confirmLabel: "Quit", consequence: "Quitting discards it." },
};

export function discardDraftMessage(bookName: string, by: keyof typeof DISCARDING, onConfirm: () => void): MessageSpec {
  const { confirmLabel, consequence } = DISCARDING[by];
  return {
    title: "Discard the unsaved correction?",
    warning: true,
    confirmLabel,
    destructive: true,
    onConfirm,
    body: (
      <p>
        The correction you were typing for <strong>{bookName}</strong> has not been saved. {consequence}
      </p>
    ),
  };
}

// What became of the work of the page's earlier life, for the message after it came back.
export interface PageCameBack {
  // The file name of the current book when it could not be opened again (its place, recorded
  // from the file as the page ended, could not be kept), and those of the others.
  currentNotOpened: string | null;
  notOpened: string[];
  typed: "kept" | "saved" | "lost" | "none";
  edit: "kept" | "saved" | "none";
  // Typed text that could not be put back: shown for the user to copy.
  strays: StrayText[];
}

export interface StrayText {
  what: "typed" | "edit";
  bookName: string;
  why: "book" | "note"; // its book could not be opened again, or the edited note is gone
  text: string;
}

function strayText({ what, bookName, why, text }: StrayText, key: number) {
  return (
    <div key={key}>
      <p className="message-below">
        {what === "typed" ? "The correction you were typing for " : "The change you were making to a correction of "}
        <strong>{bookName}</strong>
        {why === "book"
          ? " could not be put back: the audiobook could not be opened again."
          : " could not be put back: that correction is no longer among its notes."}{" "}
        Its text, to copy:
      </p>
      <p className="message-below message-stray-text">{text}</p>
    </div>
  );
}

// After the page's process ended and the page was started again with the run's books.
export function pageStartedAgainMessage(back: PageCameBack): MessageSpec {
  const kept = back.currentNotOpened === null ? "Your notes and listening place were kept." : "Your notes were kept.";
  const notOpened = (name: string, placeLost: boolean, key: number) => (
    <p key={key} className="message-below">
      <strong>{name}</strong> could not be opened again; it may have been moved, renamed or deleted.
      {placeLost && " Its listening place could not be kept."}
    </p>
  );
  return {
    title: "The page was started again",
    // A warning when something could not be brought back.
    warning:
      back.currentNotOpened !== null || back.notOpened.length > 0 || back.typed === "lost" || back.strays.length > 0 || undefined,
    body: (
      <>
        <p>The window's page stopped working and was started again. {kept}</p>
        {back.currentNotOpened !== null && notOpened(back.currentNotOpened, true, -1)}
        {back.notOpened.map((name, i) => notOpened(name, false, i))}
        {back.typed === "kept" && <p className="message-below">The correction you were typing is back in its form.</p>}
        {back.typed === "saved" && <p className="message-below">The correction you were typing was saved.</p>}
        {back.typed === "lost" && <p className="message-below">The correction you were typing could not be kept.</p>}
        {back.edit === "kept" && <p className="message-below">The change you were making to a correction is back, not yet saved.</p>}
        {back.edit === "saved" && <p className="message-below">The change you were making to a correction was saved.</p>}
        {back.strays.map(strayText)}
      </>
    ),
  };
}
