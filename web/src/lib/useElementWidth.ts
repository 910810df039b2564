// The width of an element, or of the page, in CSS pixels, measured before the first paint and again whenever
// it changes size; `initial` until then.
import { useLayoutEffect, useState, useSyncExternalStore, type RefObject } from "react";

// What `read` makes of the element's width; a re-render only when that changes.
function useMeasuredWidth<T>(ref: RefObject<HTMLElement | null>, initial: T, read: (width: number) => T): T {
  const [value, setValue] = useState(initial);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setValue(read(el.clientWidth));
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const measured = entries[entries.length - 1]?.contentRect.width ?? 0;
      if (measured > 0) setValue(read(measured));
    });
    observer.observe(el);
    return () => observer.disconnect();
    // Each caller's `read` stays the same rule for the element's life.
  }, [ref]);
  return value;
}

export function useElementWidth(ref: RefObject<HTMLElement | null>, initial = 0): number {
  return useMeasuredWidth(ref, initial, (width) => width);
}

// Whether the element is narrower than `limit` CSS pixels (false until measured).
export function useNarrowerThan(ref: RefObject<HTMLElement | null>, limit: number): boolean {
  return useMeasuredWidth(ref, false, (width) => width < limit);
}

const followResize = (changed: () => void) => {
  window.addEventListener("resize", changed);
  return () => window.removeEventListener("resize", changed);
};

// The page's width in CSS pixels: the window's at the desktop's text scale, which a change of
// either resizes. A re-render only when it changes.
export function usePageWidth(): number {
  return useSyncExternalStore(followResize, () => window.innerWidth);
}
