// The page's modal frame: a dimmed overlay over the whole window holding one dialog box.
import { useEffect, useRef, type CSSProperties, type KeyboardEvent, type ReactNode, type RefObject } from "react";

export interface ModalFrameProps {
  // Run by a press on the overlay beside the box and by Escape. Without it the frame ignores
  // both: the dialog ends only through its own outcome.
  onClose?: () => void;
  // Where Escape is heard: "box" while the focus is inside the box (its default suppressed),
  // "window" anywhere in the page (its default left alone).
  escapeFrom?: "box" | "window";
  // What takes the focus when the dialog opens: a control in it, or the box itself, made
  // focusable so that its keys work without a click first.
  initialFocus?: RefObject<HTMLElement | null> | "box";
  className?: string; // classes of the box besides `modal-dialog`
  style?: CSSProperties;
  labelledBy?: string;
  label?: string;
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

export function ModalFrame({
  onClose,
  escapeFrom = "box",
  initialFocus,
  className,
  style,
  labelledBy,
  label,
  onKeyDown,
  children,
}: ModalFrameProps) {
  const box = useRef<HTMLDivElement>(null);
  const focusTarget = useRef(initialFocus);

  useEffect(() => {
    const target = focusTarget.current;
    if (target === "box") box.current?.focus({ preventScroll: true });
    else target?.current?.focus();
  }, []);

  const boxKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (onClose && escapeFrom === "box" && e.key === "Escape") {
      e.preventDefault();
      onClose();
      return;
    }
    onKeyDown?.(e);
  };

  return (
    <div className="modal-overlay" onClick={onClose}>
      {onClose && escapeFrom === "window" && <EscapeKeyListener onEscape={onClose} />}
      <div
        ref={box}
        className={className ? `modal-dialog ${className}` : "modal-dialog"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={label}
        tabIndex={initialFocus === "box" ? -1 : undefined}
        style={style}
        onClick={onClose && ((e) => e.stopPropagation())}
        onKeyDown={boxKeyDown}
      >
        {children}
      </div>
    </div>
  );
}
