// Public face of the notes panel family: its panels, the notes and corrections flows, and the
// note rules the page's restore reuses.
import "./notes.css";
export { NotesPanel } from "./NotesPanel";
export type { NotesPanelProps } from "./NotesPanel";
export { ExportDialog } from "./ExportDialog";
export type { ExportCommands, ExportDialogProps, ExportState } from "./ExportDialog";
export { NOTE_COLUMNS, buildUpdate, holdsUpdate } from "./noteRules";
export { useNotes, type NotesFlow } from "./useNotes";
export { useCorrections, type CorrectionsFlow } from "./useCorrections";
