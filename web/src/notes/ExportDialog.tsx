import { useEffect, useRef, useState } from "react";
import type { LucideIcon } from "lucide-react";
import { Check, Copy, Download, FileBraces, FileSpreadsheet, Table, X } from "lucide-react";
import type { SaveDialogOptions } from "../bridge";
import { errorText } from "../lib/errorText";
import { displayTitle, fitFileName } from "../lib/fileNames";
import { ModalFrame } from "../lib/ModalFrame";
import type { ExportFormat, Note, TrackInfo } from "../lib/types";
import { NOTE_COLUMNS } from "./noteRules";

interface FormatInfo {
  format: ExportFormat;
  label: string;
  icon: LucideIcon;
  help: string;
  extension: string;
}

const FORMATS: FormatInfo[] = [
  {
    format: "tsv",
    label: "Spreadsheet (TSV)",
    icon: FileSpreadsheet,
    help: "Copy this and paste it into a spreadsheet, such as the Correction Sheet in the Brantlebook.",
    extension: "tsv",
  },
  {
    format: "json",
    label: "JSON (technical)",
    icon: FileBraces,
    help: "A data file for technical use. To give your corrections to another reviewer, use File → Share Corrections File… instead.",
    extension: "json",
  },
  {
    format: "table",
    label: "Formatted table",
    icon: Table,
    help: "A neat table you can paste into an email or a document.",
    extension: "md",
  },
];

const COPIED_MS = 2000;

// The dialog's state lives in the notes panel, so it outlives the dialog.
export interface ExportState {
  exportFormat: ExportFormat;
  includeHeaders: boolean;
  exportText: string;
  copied: boolean;
}

export const INITIAL_EXPORT_STATE: ExportState = {
  exportFormat: "tsv",
  includeHeaders: false,
  exportText: "",
  copied: false,
};

// The native commands the dialog needs, handed down by the notes flow.
export interface ExportCommands {
  // The notes as text in the format, as the native side writes them.
  exportNotes: (notes: Note[], trackTitle: string, format: ExportFormat, includeHeaders: boolean) => Promise<string>;
  saveDialog: (options: SaveDialogOptions) => Promise<string | null>;
  // The path must be one the save dialog returned.
  writeTextFile: (path: string, contents: string) => Promise<void>;
}

export interface ExportDialogProps {
  notes: Note[]; // all of the book's notes, whatever the search shows
  commands: ExportCommands;
  currentTrack: TrackInfo | null;
  state: ExportState;
  onChange: (change: Partial<ExportState>) => void;
  onClose: () => void;
}

export function ExportDialog({ notes, commands, currentTrack, state, onChange, onClose }: ExportDialogProps) {
  const { exportFormat, includeHeaders, exportText, copied } = state;
  const info = FORMATS.find((f) => f.format === exportFormat) ?? FORMATS[0];
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  // Why the last Save to File wrote nothing, in the native side's words; the dialog stays with
  // its choices so the user can save elsewhere.
  const [saveError, setSaveError] = useState<string | null>(null);

  useEffect(() => {
    if (!currentTrack) return;
    // An answer for a format or list no longer chosen must not replace the newer preview.
    let ignore = false;
    commands.exportNotes(notes, displayTitle(currentTrack), exportFormat, includeHeaders).then(
      (text) => {
        if (!ignore) onChangeRef.current({ exportText: text });
      },
      (e: unknown) => console.error("Failed to export notes: ", e),
    );
    return () => {
      ignore = true;
    };
  }, [notes, commands, currentTrack, exportFormat, includeHeaders]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(exportText);
      onChange({ copied: true });
      // Each copy runs its own timer; none is cancelled, so the earliest ends the display.
      setTimeout(() => onChangeRef.current({ copied: false }), COPIED_MS);
    } catch (e) {
      console.error("Failed to copy export content: ", e);
    }
  };

  const save = async () => {
    if (!currentTrack) return;
    // A new attempt, whatever it comes to, is no longer the one that failed.
    setSaveError(null);
    try {
      const path = await commands.saveDialog({
        defaultPath: fitFileName(displayTitle(currentTrack), `_notes.${info.extension}`),
        filters: [{ name: "Export", extensions: [info.extension] }],
      });
      if (path === null || path === undefined) return;
      await commands.writeTextFile(path, exportText);
      onClose();
    } catch (e) {
      console.error("Failed to save export file: ", e);
      setSaveError(errorText(e));
    }
  };

  // Escape is heard anywhere in the page, not only in the box.
  return (
    <ModalFrame onClose={onClose} escapeFrom="window" label="Export Corrections and Comments" className="export-dialog">
      <div className="export-dialog-heading">
        <h2 className="modal-title">Export Corrections and Comments</h2>
        <button type="button" className="btn-icon" aria-label="Close" onClick={onClose}>
          <X size={18} />
        </button>
      </div>
      <div className="export-formats">
        {FORMATS.map(({ format, label, icon: Icon }) => (
          <button
            key={format}
            type="button"
            className={format === exportFormat ? "btn-action primary" : "btn-action"}
            aria-pressed={format === exportFormat}
            onClick={() => onChange({ exportFormat: format })}
          >
            <Icon size={14} />
            {label}
          </button>
        ))}
      </div>
      <p className="export-format-help">{info.help}</p>
      {exportFormat === "tsv" ? (
        <>
          <div className="export-columns-header" title="Column order of the exported values">
            {NOTE_COLUMNS.join("\t")}
          </div>
          <label className="export-checkbox">
            <input
              type="checkbox"
              checked={includeHeaders}
              onChange={(e) => onChange({ includeHeaders: e.target.checked })}
            />
            Include headers in export
          </label>
        </>
      ) : null}
      <textarea
        className="export-preview"
        aria-label="Export preview"
        readOnly
        value={exportText}
        wrap={exportFormat === "tsv" ? "off" : "soft"}
      />
      {saveError !== null && (
        <p role="alert" className="export-save-error">
          Couldn&apos;t save the file: {saveError}
        </p>
      )}
      <div className="modal-footer">
        <button type="button" className="btn-action" onClick={() => void copy()}>
          {copied ? <Check size={14} /> : <Copy size={14} />}
          {copied ? "Copied!" : "Copy to Clipboard"}
        </button>
        <button type="button" className="btn-action primary" onClick={() => void save()}>
          <Download size={14} />
          Save to File...
        </button>
      </div>
    </ModalFrame>
  );
}
