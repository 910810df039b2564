#pragma once
// The command bodies that are more than one call into a subsystem. Each takes its decoded
// arguments and answers a value or an error text; the wrappers in dispatcher.cpp decode and
// answer. The other commands call their subsystem directly from the wrapper.

#include <optional>
#include <string>
#include <vector>

#include "audio/audio_status.h"
#include "base/result.h"
#include "metadata/track_info.h"
#include "notes/records.h"
#include "shell/app.h"

namespace ostrel::core {

struct AppState;

// Loads paused and answers the status after the load.
Result<audio::AudioStatus> load_track(AppState& state, const std::string& path, double start, double duration);
// Pauses and records the position read just before the pause; a failure to record is not reported.
Status pause_audio(AppState& state);
// The new playing flag; when it paused, the position after the pause is recorded (failures dropped).
Result<bool> toggle_playback(AppState& state);
void set_audio_volume(AppState& state, float volume);

// The track information with the position saved for the book (found by content).
Result<metadata::TrackInfo> scan_track_metadata(AppState& state, const std::string& path);

std::string export_track_notes(const std::vector<notes::Note>& notes, const std::string& title,
                               notes::ExportFormat format, std::optional<bool> include_headers);

// The data folder as text: the path unchanged, bytes that are not text shown as U+FFFD.
std::string get_data_folder(const AppState& state);
// Whether the compiled-in configuration names an update service.
bool updates_configured();
// Asks the loop to end with exit code 0; returns at once.
void quit_app(shell::App& app);

}  // namespace ostrel::core
