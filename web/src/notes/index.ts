// Public face of the notes panel family.
import "./notes.css";
export { NotesPanel } from "./NotesPanel";
export type { NotesPanelProps } from "./NotesPanel";
export { ExportDialog } from "./ExportDialog";
export type { ExportDialogProps, ExportState } from "./ExportDialog";
export { NOTE_COLUMNS } from "./noteRules";
