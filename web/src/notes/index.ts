// The notes panel and its export dialog.
export { NotesPanel } from "./NotesPanel";
export type { NotesPanelProps } from "./NotesPanel";
export { ExportDialog } from "./ExportDialog";
export type { ExportDialogProps, ExportState } from "./ExportDialog";
export { NOTE_COLUMNS } from "./noteRules";
