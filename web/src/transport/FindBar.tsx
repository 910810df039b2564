import {
  memo,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type FormEvent,
  type KeyboardEvent,
} from "react";
import { CornerDownLeft, Search, X } from "lucide-react";
import { returnFocus } from "../lib/focusReturn";
import { isMac, MOD_KEY_LABEL } from "../lib/platform";
import type { LivePlayback } from "../lib/livePlayback";
import {
  caretAfterDigits,
  editTimeDigits,
  formatTimeDigits,
  goTarget,
  parseTimeDigits,
  secondsToTimeDigits,
  timeDigits,
  type TimeDigitsEdit,
} from "./timeDigits";

export interface FindBarProps {
  open: boolean;
  disabled: boolean;
  live: LivePlayback; // the reported position, read when the bar opens
  duration: number;
  onOpen: () => void;
  onClose: () => void;
  onGo: (seconds: number) => void;
}

export const FindBar = memo(function FindBar({ open, disabled, live, duration, onOpen, onClose, onGo }: FindBarProps) {
  const [digits, setDigits] = useState("");
  const [invalid, setInvalid] = useState(false);
  const pendingCaretDigit = useRef<number | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  // Where the focus was when the bar opened, to go back there when it closes: the Find button
  // (which the open bar replaces, so a new one takes it; also when nothing had the focus), or
  // the element that had it.
  const focusBefore = useRef<Element | "trigger" | null>(null);
  // The position is read only when the bar opens; later positions leave an open field alone.

  // A layout effect: the pre-filled digits are rendered before any timer can run, so the
  // selection below covers them (a later render of the value would move the caret to the end).
  useLayoutEffect(() => {
    if (!open) return;
    // The Find button, had it the focus, has just left the page with it.
    const at = document.activeElement;
    focusBefore.current ??= at === null || at === document.body ? "trigger" : at;
    setDigits(secondsToTimeDigits(live.time));
    setInvalid(false);
    // After the field exists: select it all, so the first digit typed replaces the time.
    const timer = setTimeout(() => {
      inputRef.current?.focus();
      inputRef.current?.select();
    }, 0);
    return () => clearTimeout(timer);
  }, [open, live]);

  // Closed by Go, Escape, the close button or the page: the focus, lost with the bar's field,
  // goes back.
  useLayoutEffect(() => {
    if (open || focusBefore.current === null) return;
    const before = focusBefore.current;
    focusBefore.current = null;
    returnFocus(before === "trigger" ? triggerRef.current : before);
  }, [open]);

  // Colons come and go as digits change, so the caret is put back by digit count before paint.
  useLayoutEffect(() => {
    const pending = pendingCaretDigit.current;
    const input = inputRef.current;
    if (input && pending !== null && document.activeElement === input) {
      const caret = caretAfterDigits(input.value, pending);
      input.setSelectionRange(caret, caret);
    }
    pendingCaretDigit.current = null;
  });

  const applyEdit = (input: HTMLInputElement, edit: TimeDigitsEdit) => {
    const start = input.selectionStart ?? input.value.length;
    const end = input.selectionEnd ?? start;
    const result = editTimeDigits(digits, start, end, edit);
    if (!result) return;
    pendingCaretDigit.current = result.caretDigit;
    setDigits(result.digits);
    setInvalid(false);
  };

  const handleKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      onClose();
      return;
    }
    // Select all, copy, paste, undo and the like stay the browser's.
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (/^[0-9]$/.test(e.key)) {
      e.preventDefault();
      applyEdit(e.currentTarget, { insert: e.key });
    } else if (e.key === "Backspace" || e.key === "Delete") {
      e.preventDefault();
      applyEdit(e.currentTarget, { remove: e.key === "Backspace" ? "back" : "forward" });
    } else if (e.key.length === 1) {
      e.preventDefault();
    }
  };

  const handlePaste = (e: ClipboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    applyEdit(e.currentTarget, { insert: e.clipboardData.getData("text") });
  };

  const handleSubmit = (e: FormEvent<HTMLFormElement>) => {
    e.preventDefault();
    const t = parseTimeDigits(digits);
    if (t === null) {
      setInvalid(true);
      inputRef.current?.focus();
      return;
    }
    onGo(goTarget(t, duration));
    onClose();
  };

  if (!open) {
    return (
      <button
        ref={triggerRef}
        className="btn-icon find-trigger"
        disabled={disabled}
        title={`Find — go to a timestamp (${MOD_KEY_LABEL}F)`}
        aria-label="Find"
        aria-keyshortcuts={isMac ? "Meta+F" : "Control+F"}
        onClick={() => {
          focusBefore.current = "trigger";
          onOpen();
        }}
      >
        <Search size={15} />
        Find
        <kbd>{MOD_KEY_LABEL}F</kbd>
      </button>
    );
  }

  return (
    <form className="find-bar" role="search" onSubmit={handleSubmit}>
      <Search size={14} className="find-bar-icon" />
      <input
        ref={inputRef}
        className={invalid ? "find-bar-input invalid" : "find-bar-input"}
        value={formatTimeDigits(digits)}
        placeholder="0:00"
        inputMode="numeric"
        spellCheck={false}
        autoComplete="off"
        aria-invalid={invalid}
        aria-label="Time to go to. Type the digits; the colons are added for you."
        title="Type the digits — the colons are added for you. For example, 1 0 3 0 for 10:30."
        onKeyDown={handleKeyDown}
        onPaste={handlePaste}
        onChange={(e) => {
          setDigits(timeDigits(e.target.value));
          setInvalid(false);
        }}
      />
      {invalid && (
        <span className="find-bar-hint" role="alert">
          Type a time, like 1 0 3 0 for 10:30
        </span>
      )}
      <button type="submit" className="find-bar-go" title="Go to timestamp (Enter)">
        <span>Go</span>
        <CornerDownLeft size={12} />
      </button>
      <button type="button" className="find-bar-close" title="Close (Esc)" onClick={onClose}>
        <X size={14} />
      </button>
    </form>
  );
});
