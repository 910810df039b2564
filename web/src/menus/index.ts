// Public face of the menu bar, the main page's menu model, the native menu and the window-wide keys.
import "./menus.css";
export { Menubar, MnemonicLabel } from "./Menubar";
export type { MenubarProps, MnemonicLabelProps } from "./Menubar";
export type { Menu, MenuEntry, MenuItemEntry, MenuModel, MenuSeparatorEntry, MenuSubmenuEntry } from "./menuModel";
export { buildMenuModel } from "./buildMenuModel";
export type { MainMenuInput } from "./buildMenuModel";
export { globalKeyAction, useGlobalKeys } from "./globalKeys";
export type { GlobalKeyAction, GlobalKeysInput } from "./globalKeys";
export { nextChapterTarget, previousChapterTarget } from "./chapterTargets";
export { openUsersGuide, useMenuEvents, useTrackMenu, type MenuEventActions } from "./nativeMenu";
