// Version texts as the update flow shows them.

// Removes one leading "v" or "V".
export function stripVersionPrefix(version: string): string {
  return version.startsWith("v") || version.startsWith("V") ? version.slice(1) : version;
}
