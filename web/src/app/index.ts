// The main page's shell and the pieces of it other code may show.
export { App } from "./App";
export { MessageModal } from "./MessageModal";
export type { MessageModalProps } from "./MessageModal";
export type { MessageSpec } from "../lib/types";
