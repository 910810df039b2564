// The menu bar's highlight state and its keyboard rules as pure functions, so the component only
// wires them to events.

import type { MenuEntry, MenuItemEntry, MenuModel } from "./menuModel";

export interface MenubarState {
  openIndex: number | null; // the open menu, null while the bar is closed
  activeIndex: number; // highlighted entry of the open menu, -1 for none
  submenuOpen: boolean;
  submenuActiveIndex: number; // highlighted entry of that submenu, -1 for none
}

export const CLOSED: MenubarState = { openIndex: null, activeIndex: -1, submenuOpen: false, submenuActiveIndex: -1 };

export function isSelectable(entry: MenuEntry | undefined): boolean {
  return entry !== undefined && entry.type !== "separator" && !entry.disabled;
}

// The first selectable index reached from `from` moving by `step` with wrap-around, or -1.
export function stepSelectable(list: readonly MenuEntry[], from: number, step: 1 | -1): number {
  const length = list.length;
  if (!list.some(isSelectable)) return -1;
  let index = from;
  for (let i = 0; i < length; i++) {
    index = (((index + step) % length) + length) % length;
    if (isSelectable(list[index])) return index;
  }
  return -1;
}

export function firstSelectable(list: readonly MenuEntry[]): number {
  return list.findIndex(isSelectable);
}

// What a key or a pointer action leads to: the new state, the menu just opened (for the
// `onMenuOpen` report) and the item to run once the bar has closed.
export interface Outcome {
  state: MenubarState;
  opened?: number;
  activate?: MenuItemEntry;
}

export function openMenuAt(menus: MenuModel, index: number, highlightFirst: boolean): Outcome {
  const activeIndex = highlightFirst ? firstSelectable(menus[index].items) : -1;
  return { state: { openIndex: index, activeIndex, submenuOpen: false, submenuActiveIndex: -1 }, opened: index };
}

// Only an enabled plain item runs; anything else changes nothing.
export function activateItem(state: MenubarState, entry: MenuEntry | undefined): Outcome {
  if (entry === undefined || entry.type !== "item" || entry.disabled) return { state };
  return { state: CLOSED, activate: entry };
}

export interface MenuKey {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

// The bar's answer to a key: null leaves the key alone, otherwise the key is swallowed (its
// default and its propagation stopped) and the outcome applied.
export function menubarKey(menus: MenuModel, state: MenubarState, e: MenuKey): Outcome | null {
  if (e.altKey && !e.ctrlKey && !e.metaKey && [...e.key].length === 1) {
    const wanted = e.key.toLowerCase();
    const index = menus.findIndex((m) => m.mnemonic.toLowerCase() === wanted);
    if (index >= 0) return openMenuAt(menus, index, true);
  }
  if (state.openIndex === null || state.openIndex >= menus.length) return null;

  const openIndex = state.openIndex;
  const count = menus.length;
  const items = menus[openIndex].items;
  const current = items[state.activeIndex] as MenuEntry | undefined;
  const sub = current?.type === "submenu" ? current.items : undefined;
  const inSubmenu = state.submenuOpen && sub !== undefined;

  switch (e.key) {
    case "Escape":
      return { state: state.submenuOpen ? { ...state, submenuOpen: false } : CLOSED };
    case "ArrowDown":
      if (inSubmenu) return { state: { ...state, submenuActiveIndex: stepSelectable(sub, state.submenuActiveIndex, 1) } };
      return { state: { ...state, activeIndex: stepSelectable(items, state.activeIndex, 1) } };
    case "ArrowUp":
      // The submenu starts from its own highlight, even from none (-1), unlike the main list.
      if (inSubmenu)
        return { state: { ...state, submenuActiveIndex: stepSelectable(sub, state.submenuActiveIndex, -1) } };
      return { state: { ...state, activeIndex: stepSelectable(items, Math.max(state.activeIndex, 0), -1) } };
    case "ArrowRight":
      if (!state.submenuOpen && current?.type === "submenu" && !current.disabled)
        return { state: { ...state, submenuOpen: true, submenuActiveIndex: firstSelectable(current.items) } };
      return openMenuAt(menus, (openIndex + 1) % count, true);
    case "ArrowLeft":
      if (state.submenuOpen) return { state: { ...state, submenuOpen: false } };
      return openMenuAt(menus, (openIndex - 1 + count) % count, true);
    case "Enter":
    case " ":
      if (inSubmenu && sub[state.submenuActiveIndex] !== undefined)
        return activateItem(state, sub[state.submenuActiveIndex]);
      if (current?.type === "submenu" && !current.disabled)
        return { state: { ...state, submenuOpen: true, submenuActiveIndex: firstSelectable(current.items) } };
      if (current !== undefined) return activateItem(state, current);
      return { state };
    default:
      // Typing does nothing while a menu is open; combinations pass on (Alt+F4, Ctrl+Q).
      if (e.ctrlKey || e.metaKey || e.altKey) return null;
      return { state };
  }
}

// What a screen reader is told of the highlight, as the bar never takes the focus: the entry's
// label, its shortcut, whether it opens a submenu or is unavailable, and its place among its
// list's entries (separators not counted); the menu's name while nothing in it is highlighted;
// nothing while the bar is closed.
export function highlightAnnouncement(menus: MenuModel, state: MenubarState): string {
  const menu = state.openIndex === null ? undefined : menus[state.openIndex];
  if (!menu) return "";
  const holder = menu.items[state.activeIndex];
  const inSubmenu = holder?.type === "submenu" && state.submenuOpen && state.submenuActiveIndex >= 0;
  const list = inSubmenu ? holder.items : menu.items;
  const entry = list[inSubmenu ? state.submenuActiveIndex : state.activeIndex];
  if (!entry || entry.type === "separator") return `${menu.label} menu`;
  const entries = list.filter((e) => e.type !== "separator");
  const parts = [entry.label];
  if (entry.type === "item" && entry.shortcut) parts.push(entry.shortcut);
  if (entry.type === "submenu") parts.push("submenu");
  if (entry.disabled) parts.push("unavailable");
  parts.push(`${entries.indexOf(entry) + 1} of ${entries.length}`);
  return parts.join(", ");
}
