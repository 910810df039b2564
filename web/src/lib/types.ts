// The JSON records the native commands answer and take, as the pages see them. Absent native
// values arrive as null; a number that was not finite natively also arrives as null.

import type { ReactNode } from "react";

export interface Chapter {
  id: number; // 1-based position after sorting
  title: string;
  start_time: number; // seconds
  end_time: number; // seconds
}

export interface TrackInfo {
  file_path: string;
  filename: string | null;
  title: string | null;
  artist: string | null;
  duration: number | null; // seconds
  last_position: number | null; // seconds
  chapters: Chapter[];
  artwork_data_url: string | null;
  channels: number | null;
}

export interface AudioLevels {
  left: number | null; // linear RMS, 1.0 = full scale
  right: number | null;
  left_peak: number | null;
  right_peak: number | null;
  channels: number;
}

export interface AudioStatus {
  is_playing: boolean;
  current_time: number; // seconds
  duration: number; // seconds, 0 = unknown
  volume: number;
  speed: number;
  current_track: string | null;
  levels: AudioLevels | null;
}

export interface Note {
  id: string;
  track_path: string;
  page: string; // free text, may be empty
  line: string; // free text, may be empty
  timestamp: number; // seconds
  formatted_time: string; // "hh:mm:ss"
  text: string;
  created_at: number; // milliseconds since 1970
}

export interface NoteUpdate {
  page: string;
  line: string;
  text: string;
  timestamp: number;
  formatted_time: string;
}

export type ExportFormat = "json" | "tsv" | "table";

export interface ImportPreview {
  source_file_name: string;
  same_book: boolean;
  total: number;
  new_count: number;
}

export interface ImportResult {
  added: number;
  skipped: number;
}

export type { ThemeId } from "../theme";

export interface AppPreferences {
  seek_backward_sec: number;
  seek_forward_sec: number;
  theme: string; // a ThemeId, or whatever was stored
  auto_save_interval_sec: number;
  vu_meter_range_db: number;
  vu_meter_peak_mode: string;
  vu_yellow_crossover_db: number;
  vu_red_crossover_db: number;
  check_for_updates: boolean;
}

export const DEFAULT_PREFERENCES: AppPreferences = {
  seek_backward_sec: 5,
  seek_forward_sec: 10,
  theme: "qm",
  auto_save_interval_sec: 5,
  vu_meter_range_db: 120,
  vu_meter_peak_mode: "both",
  vu_yellow_crossover_db: -12,
  vu_red_crossover_db: -3,
  check_for_updates: true,
};

// The new-correction form's fields as typed.
export interface CorrectionFields {
  page: string;
  line: string;
  time: string;
  text: string;
}

// The open edit of a saved note: the note as it was when the edit began, its book, and the
// fields as typed.
export interface NoteEdit {
  track: TrackInfo;
  note: Note;
  fields: CorrectionFields;
}

// One message of the main page's message box. Flows of every feature describe their messages
// with it; the page shell shows at most one at a time.
export interface MessageSpec {
  title: string;
  body: ReactNode;
  warning?: boolean;
  confirmLabel?: string; // "OK" when absent
  onConfirm?: () => void;
  // The confirmation throws the user's work away: the focus starts on Cancel.
  destructive?: boolean;
}
