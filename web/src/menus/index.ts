// Public face of the menu bar, the main page's menu model and its global keys.
export { Menubar, buildMenuModel, useGlobalKeys, previousChapterTarget, nextChapterTarget } from "./placeholders";
export type { MenuModel, MenubarProps, MainMenuInput, GlobalKeysInput } from "./placeholders";
