// The transport panels of the main page and the chapter rules the page's chapter jumps use.
export { PlayerControls, type PlayerControlsProps } from "./PlayerControls";
export { Sidebar, type SidebarProps } from "./Sidebar";
export { FindBar, type FindBarProps } from "./FindBar";
export { VuMeter, type VuMeterProps } from "./VuMeter";
export { nextChapterTarget, previousChapterTarget } from "./chapterRules";
