// The main page's shell and the pieces of it other code may show.
import "./frame.css";
export { App } from "./App";
export { MessageModal } from "./MessageModal";
export type { MessageModalProps } from "./MessageModal";
export type { MessageSpec } from "../lib/types";
// After every feature's sheet, as its rules adjust theirs.
import "./overrides.css";
