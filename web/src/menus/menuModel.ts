// The description of the page's own menu bar: menus of items, one-level submenus and separators.
// The bar only draws it and calls `onSelect`; what the items do is the page shell's.

export interface MenuItemEntry {
  type: "item";
  label: string;
  shortcut?: string; // shown only; the bar binds no key for it
  disabled?: boolean;
  checked?: boolean;
  onSelect: () => void;
}

export interface MenuSubmenuEntry {
  type: "submenu";
  label: string;
  disabled?: boolean;
  items: MenuEntry[];
}

export interface MenuSeparatorEntry {
  type: "separator";
}

export type MenuEntry = MenuItemEntry | MenuSubmenuEntry | MenuSeparatorEntry;

export interface Menu {
  label: string; // unique among the menus: it identifies the menu
  mnemonic: string; // one letter, opens the menu with Alt, any case
  items: MenuEntry[];
}

export type MenuModel = Menu[];
