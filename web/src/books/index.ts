// Public face of the books flow: opening, selecting, closing and quitting, the resume question,
// and the page coming back after its process ended.
export { useBooks, type BooksFlow, type ResumeQuestion } from "./useBooks";
export { usePageSession, type PageSessionFlow } from "./usePageSession";
export { readPageSession, writePageSession, type PageSession } from "./pageSession";
export { ResumePrompt, type ResumePromptProps } from "./ResumePrompt";
