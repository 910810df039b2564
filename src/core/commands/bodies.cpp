#include "core/commands/bodies.h"

#include "app_context/app_context.h"
#include "core/app_state.h"
#include "core/history.h"
#include "notes/export.h"
#include "platform/platform.h"

namespace ostrel::core {
namespace {

// Records where the book of `status` stands; pausing never fails for it.
void record_quietly(AppState& state, const audio::AudioStatus& status) {
  if (!status.current_track) return;
  record_position_or_say_why(*state.store, *status.current_track, status.current_time, status.duration);
}

// The file `path` names as it stands now; nullopt when the system cannot say.
std::optional<platform::FileMetadata> file_now(const std::string& path) {
  std::filesystem::path file;
  platform::FileMetadata metadata;
  if (platform::path_from_utf8(path, file) || platform::file_metadata(file, metadata)) return std::nullopt;
  return metadata;
}

// The length the book has now when its file changed since its scan (a longer file under the
// same name would otherwise stop at the old length); nullopt while it is the file scanned.
std::optional<double> changed_length(AppState& state, const std::string& path) {
  const std::optional<platform::FileMetadata> now = file_now(path);
  if (!now) return std::nullopt;
  {
    auto scanned = state.scanned_files->lock();
    const auto found = scanned->find(path);
    if (found == scanned->end() || found->second == *now) return std::nullopt;
    found->second = *now;
  }
  const Result<metadata::TrackInfo> measured = metadata::read_track_metadata(path, {}, state.frame_indexes.get());
  if (!measured || measured->duration <= 0) return std::nullopt;
  return measured->duration;
}

}  // namespace

Result<audio::AudioStatus> load_track(AppState& state, const std::string& path, double start, double duration) {
  if (Status loaded = state.audio.load(path, start, duration); !loaded) return loaded.failure();
  // Looked at once the load is under way, so that the status shows it even while the book's
  // folder is slow to answer; the calls after this one wait on this lane until it is loaded anew.
  if (const std::optional<double> length = changed_length(state, path); length && *length != duration) {
    if (Status loaded = state.audio.load(path, start, *length); !loaded) return loaded.failure();
  }
  return state.audio.status();
}

Status pause_audio(AppState& state) {
  // The position is the one read before the pause; both readings advance the clock.
  const audio::AudioStatus before = state.audio.status();
  if (Status paused = state.audio.pause(); !paused) return paused;
  record_quietly(state, before);
  return {};
}

Result<bool> toggle_playback(AppState& state) {
  Result<bool> playing = state.audio.toggle();
  if (!playing) return playing;
  if (!*playing) record_quietly(state, state.audio.status());
  return playing;
}

void set_audio_volume(AppState& state, float volume) { state.audio.set_volume(volume); }

Result<metadata::TrackInfo> scan_track_metadata(AppState& state, const std::string& path) {
  // Taken before the read: a change during it shows as a change at the load.
  if (const std::optional<platform::FileMetadata> before = file_now(path)) (*state.scanned_files->lock())[path] = *before;
  Result<metadata::TrackInfo> info = metadata::read_track_metadata(path, {}, state.frame_indexes.get());
  if (!info) return info;
  info->last_position = lookup_saved_position(*state.store, path);
  return info;
}

std::string export_track_notes(const std::vector<notes::Note>& notes, const std::string& title,
                               notes::ExportFormat format, std::optional<bool> include_headers) {
  return notes::format_notes_export(notes, title, format, include_headers.value_or(false));
}

std::string get_data_folder(const AppState& state) { return platform::display_path(state.store->data_dir); }

bool updates_configured() {
  // The configuration is compiled in and never changes during a run.
  static const bool configured = app_context::updates_configured(app_context::embedded_config());
  return configured;
}

void quit_app(shell::App& app) { app.exit(0); }

}  // namespace ostrel::core
