// The transport panels of the main page, and the rule of the chapter under the position.
import "./transport.css";
export { PlayerControls, type PlayerControlsProps } from "./PlayerControls";
export { Sidebar, type SidebarProps } from "./Sidebar";
export { FindBar, type FindBarProps } from "./FindBar";
export { VuMeter, type VuMeterProps } from "./VuMeter";
export { chapterIndexAt } from "./chapterRules";
