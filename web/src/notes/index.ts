// Public face of the notes panel family.
export { NotesPanel } from "./placeholders";
export type { NotesPanelProps } from "./placeholders";
