// Public face of the transport panels: player controls, sidebar, find bar and VU meter.
export { PlayerControls, Sidebar, FindBar, VuMeter } from "./placeholders";
export type { PlayerControlsProps, SidebarProps, FindBarProps, VuMeterProps } from "./placeholders";
