// The update flow's messages, as App shows them in its message box.
import { stripVersionPrefix } from "./version";
import type { MessageSpec } from "../lib/types";

function details(error: string) {
  return <p className="message-detail">Details for whoever helps you: {error}</p>;
}

// The details of an update found: its version, the running one when known, and the notes.
export function updateAvailableMessage(
  version: string,
  notes: string | null | undefined,
  currentVersion: string,
  onUpdateNow: () => void,
): MessageSpec {
  return {
    title: `Version ${stripVersionPrefix(version)} is available`,
    confirmLabel: "Update now",
    onConfirm: onUpdateNow,
    body: (
      <>
        <p>
          A new version of the Ostrel is ready
          {currentVersion !== "" ? ` (you have version ${currentVersion})` : ""}. Updating takes a minute or two; the
          app will close and open again by itself.
        </p>
        {notes ? (
          <>
            <p className="update-notes-heading">What's new:</p>
            <p className="update-notes">{notes}</p>
          </>
        ) : null}
      </>
    ),
  };
}

export function upToDateMessage(version: string): MessageSpec {
  return {
    title: "You're up to date",
    body: `You have the latest version of the Ostrel${version !== "" ? ` (version ${version})` : ""}.`,
  };
}

export function checkFailedMessage(error: string): MessageSpec {
  return {
    title: "Couldn't check for updates",
    warning: true,
    body: (
      <>
        <p>
          The Ostrel couldn't reach the update service. Please check that you're connected to the internet, then try
          again with Help → Check for Updates.
        </p>
        {details(error)}
      </>
    ),
  };
}

export function installFailedMessage(error: string): MessageSpec {
  return {
    title: "The update didn't finish",
    warning: true,
    body: (
      <>
        <p>
          Nothing has changed — your current version still works. Please try again later. If it keeps happening,
          download the new version from the website instead.
        </p>
        {details(error)}
      </>
    ),
  };
}

export function finishCorrectionFirstMessage(): MessageSpec {
  return {
    title: "Finish your Correction first",
    body: "Please save or cancel the Correction you're writing, then choose Update now again.",
  };
}
