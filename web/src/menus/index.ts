// The menu bar, the main page's menu model and its window-wide keys.
export { Menubar, MnemonicLabel } from "./Menubar";
export type { MenubarProps, MnemonicLabelProps } from "./Menubar";
export type { Menu, MenuEntry, MenuItemEntry, MenuModel, MenuSeparatorEntry, MenuSubmenuEntry } from "./menuModel";
export { buildMenuModel } from "./buildMenuModel";
export type { MenuModelInput } from "./buildMenuModel";
export { globalKeyAction, useGlobalKeys } from "./globalKeys";
export type { GlobalKeyAction, GlobalKeyActions, GlobalKeyState } from "./globalKeys";
export { pasteFromClipboard, runEditCommand } from "./editCommands";
