// The program's own commands as typed methods, for the pages' hooks: one method per command,
// mapping its parameters to the command's argument keys and returning the bridge's call
// unchanged, so every answer and failure text is the command's own. The one door to the native
// side is the bridge (`../bridge`); this is its table of commands, not a second door.

import { invoke } from "../bridge";
import type {
  AppPreferences,
  AudioStatus,
  ExportFormat,
  ImportPreview,
  ImportResult,
  Note,
  NoteUpdate,
  TrackInfo,
} from "./types";

export const api = {
  scanTrackMetadata: (filePath: string) => invoke<TrackInfo>("scan_track_metadata", { filePath }),
  loadTrack: (filePath: string, startTime: number, duration: number) =>
    invoke<AudioStatus>("load_track", { filePath, startTime, duration }),
  playAudio: () => invoke<null>("play_audio", {}),
  pauseAudio: () => invoke<null>("pause_audio", {}),
  togglePlayback: () => invoke<boolean>("toggle_playback", {}),
  seekAudioTo: (seconds: number) => invoke<number>("seek_audio_to", { seconds }),
  seekAudioRelative: (deltaSeconds: number) => invoke<number>("seek_audio_relative", { deltaSeconds }),
  setAudioVolume: (volume: number) => invoke<null>("set_audio_volume", { volume }),
  setAudioSpeed: (speed: number) => invoke<null>("set_audio_speed", { speed }),
  getAudioStatus: () => invoke<AudioStatus>("get_audio_status", {}),
  savePlaybackPosition: (filePath: string, position: number, duration: number) =>
    invoke<null>("save_playback_position", { filePath, position, duration }),
  getSavedPosition: (filePath: string) => invoke<number | null>("get_saved_position", { filePath }),
  getTrackNotes: (filePath: string) => invoke<Note[]>("get_track_notes", { filePath }),
  addTrackNote: (note: Note) => invoke<null>("add_track_note", { note }),
  updateTrackNote: (trackPath: string, noteId: string, update: NoteUpdate) =>
    invoke<null>("update_track_note", { trackPath, noteId, update }),
  deleteTrackNote: (trackPath: string, noteId: string) => invoke<null>("delete_track_note", { trackPath, noteId }),
  exportTrackNotes: (notes: Note[], trackTitle: string, format: ExportFormat, includeHeaders: boolean = false) =>
    invoke<string>("export_track_notes", { notes, trackTitle, format, includeHeaders }),
  getAppPreferences: () => invoke<AppPreferences>("get_app_preferences", {}),
  updateAppPreferences: (prefs: AppPreferences) => invoke<null>("update_app_preferences", { prefs }),
  formatTimeString: (seconds: number) => invoke<string>("format_time_string", { seconds }),
  parseTimeString: (timeStr: string) => invoke<number>("parse_time_string", { timeStr }),
  getRecentFiles: () => invoke<string[]>("get_recent_files", {}),
  setTrackMenuEnabled: (enabled: boolean) => invoke<null>("set_track_menu_enabled", { enabled }),
  quitApp: () => invoke<null>("quit_app", {}),
  shareCorrectionsFile: (trackPath: string, destPath: string) =>
    invoke<number>("share_corrections_file", { trackPath, destPath }),
  previewCorrectionsImport: (trackPath: string, srcPath: string) =>
    invoke<ImportPreview>("preview_corrections_import", { trackPath, srcPath }),
  importCorrectionsFile: (trackPath: string, srcPath: string) =>
    invoke<ImportResult>("import_corrections_file", { trackPath, srcPath }),
  getDataFolder: () => invoke<string>("get_data_folder", {}),
  updatesConfigured: () => invoke<boolean>("updates_configured", {}),
  rebuildRecentMenu: (paths: string[]) => invoke<null>("rebuild_recent_menu", { paths }),
  clearRecentFiles: () => invoke<null>("clear_recent_files", {}),
  getUsersGuideContent: () => invoke<string>("get_users_guide_content", {}),
  openUsersGuide: () => invoke<null>("open_users_guide", {}),
  closeUsersGuide: () => invoke<null>("close_users_guide", {}),
};

export type Api = typeof api;
