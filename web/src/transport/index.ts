// The transport panels of the main page, the player hook behind them, and the rule of the chapter
// under the position.
import "./transport.css";
export { PlayerControls, type PlayerControlsProps } from "./PlayerControls";
export { Sidebar, type SidebarProps } from "./Sidebar";
export { FindBar, type FindBarProps } from "./FindBar";
export { VuMeter, type VuMeterProps } from "./VuMeter";
export { chapterIndexAt } from "./chapterRules";
export { usePlayer, type Player } from "./usePlayer";
export { cannotOpenMessage } from "./messages";
