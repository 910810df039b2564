// The page's modal frame: a dimmed overlay over the whole window holding one dialog box.
// While a frame is shown, the page behind its overlay is inert (no pointer, no focus, no Tab
// stop), Tab and Shift+Tab go round the box's own controls, and closing puts the focus back.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { returnFocus } from "./focusReturn";
import "./ModalFrame.css";

export interface ModalFrameProps {
  // Run by a press on the overlay beside the box and by Escape. Without it the frame ignores
  // both: the dialog ends only through its own outcome.
  onClose?: () => void;
  // Where Escape is heard: "box" while the focus is inside the box (its default suppressed),
  // "window" anywhere in the page (its default left alone).
  escapeFrom?: "box" | "window";
  // What takes the focus when the dialog opens: a control in it, or (the default) the box
  // itself, so that its keys work without a click first.
  initialFocus?: RefObject<HTMLElement | null> | "box";
  className?: string; // classes of the box besides `modal-dialog`
  style?: CSSProperties;
  labelledBy?: string;
  label?: string;
  describedBy?: string;
  onKeyDown?: (e: KeyboardEvent<HTMLDivElement>) => void; // the dialog's own keys inside the box
  children: ReactNode;
}

// Calls `onEscape` for Escape pressed anywhere in the page, leaving the key's default alone.
export function EscapeKeyListener({ onEscape }: { onEscape: () => void }) {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    const onKeyDown = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") latest.current();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
  return null;
}

// Whether a dialog is shown: every dialog of the page stands on this frame's overlay.
export function modalShown(): boolean {
  return document.querySelector(".modal-overlay") !== null;
}

// The overlays shown, oldest first. Only the newest is live: everything beside its line of
// ancestors (the page, and any older dialog) is made inert.
const shownOverlays: HTMLElement[] = [];
// Where each shown overlay gives the focus back when it closes: what had it as it opened.
const returnTo = new Map<HTMLElement, Element | null>();

// For a control that stands in for the one the newest dialog would give the focus back to, when
// that one has left the page (a form that closed as the dialog opened), or is one that
// `replaces` says it takes the place of: the dialog gives the focus to `element` instead. A
// dialog whose opener is still there otherwise keeps it.
export function standInForDialogOpener(
  element: HTMLElement | null,
  replaces: (opener: Element) => boolean = () => false,
): void {
  const newest = shownOverlays[shownOverlays.length - 1];
  if (!newest || !element) return;
  const before = returnTo.get(newest) ?? null;
  const gone = before === null || before === document.body || !before.isConnected;
  if (gone || replaces(before)) returnTo.set(newest, element);
}

// What this module made inert; elements made inert by others are left alone.
const madeInert = new Set<Element>();
let watcher: MutationObserver | null = null;

function shutOutAllButNewest(): void {
  watcher?.disconnect();
  const newest = shownOverlays[shownOverlays.length - 1];
  const behind = new Set<Element>();
  if (newest) {
    // Elements React adds later beside that line (a banner, a row) must be shut out as well.
    watcher ??= new MutationObserver(shutOutAllButNewest);
    for (let node: Element = newest; node !== document.body && node.parentElement; node = node.parentElement) {
      for (const sibling of node.parentElement.children) if (sibling !== node) behind.add(sibling);
      watcher.observe(node.parentElement, { childList: true });
    }
  }
  for (const element of madeInert) {
    if (behind.has(element)) continue;
    element.removeAttribute("inert");
    madeInert.delete(element);
  }
  for (const element of behind) {
    if (element.hasAttribute("inert")) continue;
    element.setAttribute("inert", "");
    madeInert.add(element);
  }
}

const TAB_STOPS = "a[href], button, input:not([type=hidden]), select, textarea, [tabindex], [contenteditable=true]";

// The box's controls that Tab stops at, in document order.
function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TAB_STOPS)].filter(
    (e) => e.tabIndex >= 0 && !(e as HTMLButtonElement).disabled && e.closest("[inert]") === null,
  );
}

// Tab from the last stop goes to the first, Shift+Tab from the first (or the box) to the last;
// between them the browser moves on its own, as nothing outside the box can take the focus.
function keepTabInside(e: KeyboardEvent<HTMLDivElement>, box: HTMLElement): void {
  const stops = tabStops(box);
  const at = document.activeElement;
  if (stops.length === 0) {
    e.preventDefault();
    box.focus({ preventScroll: true });
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  const wrapTo = e.shiftKey ? (at === first || at === box ? last : null) : at === last ? first : null;
  if (wrapTo) {
    e.preventDefault();
    wrapTo.focus();
  }
}

export function ModalFrame({
  onClose,
  escapeFrom = "box",
  initialFocus,
  className,
  style,
  labelledBy,
  label,
  describedBy,
  onKeyDown,
  children,
}: ModalFrameProps) {
  const overlay = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const focusTarget = useRef(initialFocus ?? "box");

  // Before the first paint, so no key press reaches the page behind the new overlay.
  useLayoutEffect(() => {
    const shown = overlay.current!;
    returnTo.set(shown, document.activeElement);
    shownOverlays.push(shown);
    shutOutAllButNewest();
    const target = focusTarget.current;
    if (target === "box") box.current?.focus({ preventScroll: true });
    else target.current?.focus();
    return () => {
      shownOverlays.splice(shownOverlays.indexOf(shown), 1);
      shutOutAllButNewest();
      const before = returnTo.get(shown) ?? null;
      returnTo.delete(shown);
      returnFocus(before, shown);
    };
  }, []);

  const boxKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (onClose && escapeFrom === "box" && e.key === "Escape") {
      e.preventDefault();
      onClose();
      return;
    }
    if (e.key === "Tab" && !e.altKey && !e.ctrlKey && !e.metaKey) keepTabInside(e, box.current!);
    onKeyDown?.(e);
  };

  return (
    <div className="modal-overlay" ref={overlay} onClick={onClose}>
      {onClose && escapeFrom === "window" && <EscapeKeyListener onEscape={onClose} />}
      <div
        ref={box}
        className={className ? `modal-dialog ${className}` : "modal-dialog"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={label}
        aria-describedby={describedBy}
        tabIndex={-1}
        style={style}
        onClick={onClose && ((e) => e.stopPropagation())}
        onKeyDown={boxKeyDown}
      >
        {children}
      </div>
    </div>
  );
}
