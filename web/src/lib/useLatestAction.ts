// A function of one identity for the page's whole life that runs the latest render's form of an
// action: what memoised panels and once-registered listeners hold, so neither sees a new
// closure on every render nor acts on an old state.
import { useCallback, useLayoutEffect, useRef } from "react";

export function useLatestAction<A extends unknown[], R>(action: (...args: A) => R): (...args: A) => R {
  const latest = useRef(action);
  useLayoutEffect(() => {
    latest.current = action;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}
