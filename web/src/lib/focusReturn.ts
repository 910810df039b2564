// Putting the focus back where it was once something that took it (a dialog, the find bar, a
// form) has closed: only when the focus was lost with it, so a close that moved the focus on
// purpose keeps its choice.

// Whether the focus has been lost: on nothing, or inside `gone` (what closed, whose elements may
// still be in the page while it closes).
function focusLost(gone: Element | null): boolean {
  const now = document.activeElement;
  return now === null || now === document.body || (gone !== null && gone.contains(now));
}

// `before` had the focus when `gone` opened; `gone` is what closed, or null when it has left the
// page already.
export function returnFocus(before: Element | null, gone: Element | null = null): void {
  if (focusLost(gone) && before instanceof HTMLElement && before.isConnected) before.focus({ preventScroll: true });
}

// Where the focus was: the element and its containers, innermost first.
export interface FocusPlace {
  element: Element | null;
  containers: Element[];
}

export function focusPlace(): FocusPlace {
  const element = document.activeElement;
  const containers: Element[] = [];
  for (let at = element?.parentElement; at && at !== document.body; at = at.parentElement) containers.push(at);
  return { element, containers };
}

// The element marked as where a panel's focus goes when what had it there has gone.
const FOCUS_HOME = "[data-focus-home]";

// As returnFocus; when the element has left the page meanwhile (a form that closed behind a
// dialog), the focus goes to the place its nearest container still in the page names for it.
export function returnFocusToPlace(place: FocusPlace, gone: Element | null = null): void {
  if (place.element?.isConnected) return returnFocus(place.element, gone);
  const container = place.containers.find((c) => c.isConnected && c.querySelector(FOCUS_HOME) !== null);
  returnFocus(container?.querySelector(FOCUS_HOME) ?? null, gone);
}
