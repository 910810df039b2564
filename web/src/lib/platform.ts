// The platform the page runs on, and the modifier key's label there.
export const isMac: boolean =
  typeof navigator !== "undefined" && /Macintosh|Mac OS X/.test(navigator.userAgent);

export const MOD_KEY_LABEL: string = isMac ? "⌘" : "Ctrl+";
