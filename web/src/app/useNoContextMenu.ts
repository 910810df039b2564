import { useEffect } from "react";

// Right-clicking anywhere in the page shows nothing.
export function useNoContextMenu(): void {
  useEffect(() => {
    const cancel = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", cancel);
    return () => document.removeEventListener("contextmenu", cancel);
  }, []);
}
