// The texts of the player's messages: a book that could not be opened or played.
import { errorText } from "../lib/errorText";
import { fileNameOf } from "../lib/fileNames";
import type { MessageSpec } from "../lib/types";

// A book that could not be loaded or played: its file's name, then the native side's own text.
function bookFailedMessage(title: string, path: string, error: unknown): MessageSpec {
  return {
    title,
    warning: true,
    body: (
      <>
        <p>
          <strong>{fileNameOf(path)}</strong>
        </p>
        <p className="message-below">{errorText(error)}</p>
      </>
    ),
  };
}

export function cannotOpenMessage(path: string, error: unknown): MessageSpec {
  return bookFailedMessage("Couldn't open audiobook", path, error);
}

export function cannotPlayMessage(path: string, error: unknown): MessageSpec {
  return bookFailedMessage("Couldn't play audiobook", path, error);
}
