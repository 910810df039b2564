// A list of rows the keyboard moves through as one Tab stop (a listbox with a roving tab
// index): the row that takes the focus on Tab is the one the user last moved to while the focus
// stayed in the list, else the current row, else the first; the arrows, Home and End move
// between rows, and Enter does what a click on the row does. Space stays the page's play key: a
// row chosen by it would reload the book or seek, and lose the listener's place. A list that
// draws only the rows in view keeps the Tab stop's row drawn; a row moved to that is not drawn
// becomes the Tab stop, and takes the focus once drawn.
import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
} from "react";

export type ListboxKeyOutcome = { kind: "move"; index: number } | { kind: "activate" } | null;

export interface ListboxKeyDown {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

// What a key pressed on the row at `at` of `count` rows does; null leaves the key to the page
// (Space, the seek arrows, and every key with Ctrl, Alt or Cmd, stay the page's).
export function listboxKey(e: ListboxKeyDown, at: number, count: number): ListboxKeyOutcome {
  if (e.ctrlKey || e.altKey || e.metaKey || count === 0) return null;
  switch (e.key) {
    case "ArrowDown":
      return { kind: "move", index: Math.min(count - 1, at + 1) };
    case "ArrowUp":
      return { kind: "move", index: Math.max(0, at - 1) };
    case "Home":
      return { kind: "move", index: 0 };
    case "End":
      return { kind: "move", index: count - 1 };
    case "Enter":
      return { kind: "activate" };
    default:
      return null;
  }
}

// The row that is the list's Tab stop: the focused one while it is still listed, else the
// current one, else the first; null for an empty list.
export function tabStopKey<K>(keys: readonly K[], focusedKey: K | null, currentKey: K | null): K | null {
  if (focusedKey !== null && keys.includes(focusedKey)) return focusedKey;
  if (currentKey !== null && keys.includes(currentKey)) return currentKey;
  return keys.length > 0 ? keys[0] : null;
}

export interface ListboxRowProps {
  role: "option";
  tabIndex: number;
  "aria-selected": boolean;
  "aria-current": "true" | undefined;
  ref: (element: HTMLElement | null) => void;
  onMouseDown: (e: MouseEvent) => void;
}

// A press of the mouse on a row takes the focus off what had it, as on a row that cannot be
// focused, and gives it to no row: Space after a click on a book still plays, and does not
// select the book again.
function leaveFocusToPage(e: MouseEvent): void {
  e.preventDefault();
  const at = document.activeElement;
  if (at instanceof HTMLElement) at.blur();
}

export interface Listbox<K> {
  listProps: {
    role: "listbox";
    "aria-labelledby": string;
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
    onBlur: (e: FocusEvent<HTMLElement>) => void;
  };
  labelId: string; // the id to give the list's heading, which names the list
  stopKey: K | null; // the row that is the list's Tab stop
  // The current row is announced as selected and current. Each key's `ref` stays the same
  // function, so a row that skips re-rendering on unchanged props can take it.
  rowProps: (key: K) => ListboxRowProps;
}

// `keys` are the rows' keys in screen order; `currentKey` the current row's, or null.
export function useListbox<K>(keys: readonly K[], currentKey: K | null): Listbox<K> {
  const labelId = useId();
  const [focusedKey, setFocusedKey] = useState<K | null>(null);
  const rows = useRef(new Map<K, HTMLElement>());
  const rowRefs = useRef(new Map<K, (element: HTMLElement | null) => void>());
  // A row moved to before it was drawn: it takes the focus once it is.
  const focusWhenDrawn = useRef<K | null>(null);
  const stop = tabStopKey(keys, focusedKey, currentKey);

  useLayoutEffect(() => {
    const key = focusWhenDrawn.current;
    const element = key === null ? undefined : rows.current.get(key);
    if (!element) return;
    focusWhenDrawn.current = null;
    element.focus();
  });

  const keyOf = (target: EventTarget): K | null => {
    for (const [key, element] of rows.current) if (element === target) return key;
    return null;
  };

  // A row that takes the focus becomes the Tab stop. Heard natively: the page's event handlers
  // miss a focus given while the page is being redrawn, as a closing dialog gives it back.
  useEffect(() => {
    const onFocusIn = (e: globalThis.FocusEvent) => {
      const key = e.target === null ? null : keyOf(e.target);
      if (key !== null) setFocusedKey(key);
    };
    document.addEventListener("focusin", onFocusIn);
    return () => document.removeEventListener("focusin", onFocusIn);
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    const key = keyOf(e.target);
    if (key === null) return;
    const outcome = listboxKey(e, keys.indexOf(key), keys.length);
    if (outcome === null) return;
    // The row's keys are its own.
    e.preventDefault();
    e.stopPropagation();
    if (outcome.kind === "activate") {
      rows.current.get(key)?.click();
      return;
    }
    const target = keys[outcome.index];
    const drawn = rows.current.get(target);
    if (drawn) return drawn.focus();
    focusWhenDrawn.current = target;
    setFocusedKey(target);
  };

  // Once the focus has left the list, Tab brings it back to the current row.
  const onBlur = (e: FocusEvent<HTMLElement>) => {
    if (!(e.relatedTarget instanceof Node) || !e.currentTarget.contains(e.relatedTarget)) setFocusedKey(null);
  };

  const refFor = (key: K) => {
    let ref = rowRefs.current.get(key);
    if (!ref) {
      ref = (element) => {
        if (element) rows.current.set(key, element);
        else rows.current.delete(key);
      };
      rowRefs.current.set(key, ref);
    }
    return ref;
  };
  // The refs of rows no longer listed go.
  useEffect(() => {
    const listed = new Set(keys);
    for (const key of rowRefs.current.keys()) if (!listed.has(key)) rowRefs.current.delete(key);
  }, [keys]);

  const rowProps = (key: K): ListboxRowProps => ({
    role: "option",
    tabIndex: key === stop ? 0 : -1,
    "aria-selected": key === currentKey,
    "aria-current": key === currentKey ? "true" : undefined,
    ref: refFor(key),
    onMouseDown: leaveFocusToPage,
  });

  return {
    listProps: { role: "listbox", "aria-labelledby": labelId, onKeyDown, onBlur },
    labelId,
    stopKey: stop,
    rowProps,
  };
}
