// Putting the focus back where it was once something that took it (a dialog, the find bar) has
// closed: only when the focus was lost with it, so a close that moved the focus on purpose keeps
// its choice.

// `before` had the focus when `gone` opened; `gone` is what closed (its elements may still be in
// the page while it closes), or null when it has left the page already.
export function returnFocus(before: Element | null, gone: Element | null = null): void {
  const now = document.activeElement;
  const lost = now === null || now === document.body || (gone !== null && gone.contains(now));
  if (lost && before instanceof HTMLElement && before.isConnected) before.focus({ preventScroll: true });
}
