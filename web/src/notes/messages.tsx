// The texts of the notes flow's messages: a correction saved elsewhere, and sharing and importing
// corrections files.
import { fileNameOf } from "../lib/fileNames";
import type { ImportPreview, ImportResult, MessageSpec } from "../lib/types";
import { corrections } from "./correctionsRules";

// A correction saved into a book that was not the current one.
export function savedToOtherBookMessage(bookName: string): MessageSpec {
  return {
    title: "Correction saved",
    body: (
      <p>
        Saved to <strong>{bookName}</strong>, the audiobook it was started in.
      </p>
    ),
  };
}

export function sharedMessage(count: number, destPath: string): MessageSpec {
  return {
    title: "Corrections file saved",
    body: (
      <>
        <p>
          Saved {corrections(count)} to <strong>{fileNameOf(destPath)}</strong>.
        </p>
        <p className="message-below message-hint">
          Send this file to the other reviewer. They open the same audiobook and choose File → Import Corrections File….
        </p>
      </>
    ),
  };
}

export function nothingToImportMessage(total: number): MessageSpec {
  return {
    title: "Nothing to import",
    body: total === 0 ? "This corrections file is empty." : `All ${total} corrections in this file are already in your list.`,
  };
}

function importQuestion(preview: ImportPreview, srcPath: string) {
  const skipped = preview.total - preview.new_count;
  return (
    <p className={preview.same_book ? undefined : "message-below"}>
      Import {corrections(preview.new_count)} from <strong>{fileNameOf(srcPath)}</strong>?
      {skipped > 0 && ` ${skipped} already in your list will be skipped.`}
    </p>
  );
}

// The question before an import: plain for the same recording, a warning for another one.
export function importQuestionMessage(preview: ImportPreview, srcPath: string, onConfirm: () => void): MessageSpec {
  if (preview.same_book) {
    return { title: "Import corrections", body: importQuestion(preview, srcPath), confirmLabel: "Import", onConfirm };
  }
  return {
    title: "Different recording",
    warning: true,
    confirmLabel: "Import Anyway",
    onConfirm,
    body: (
      <>
        <p>
          These corrections were made for a different recording
          {preview.source_file_name !== "" && (
            <>
              {" "}
              (<strong>{preview.source_file_name}</strong>)
            </>
          )}
          , not the audiobook that is open now. Their timestamps may not line up.
        </p>
        {importQuestion(preview, srcPath)}
      </>
    ),
  };
}

export function importedMessage(result: ImportResult): MessageSpec {
  const tail = result.skipped > 0 ? ` (${result.skipped} already in your list were skipped).` : ".";
  return { title: "Corrections imported", body: `Added ${corrections(result.added)}${tail}` };
}
