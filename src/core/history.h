#pragma once
// The playback history: per book (by content fingerprint) where the user stopped, and the
// source of the recent-files list. Held in memory for the run, rewritten whole on each change.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "notes/file_store.h"

namespace ostrel::core {

class AppStore;

// Written to "history.json": keep the field order.
struct PlaybackHistoryEntry {
  std::string fingerprint;
  std::string file_path;
  double last_position = 0;       // seconds
  double duration = 0;            // seconds, 0 when unknown
  std::uint64_t last_played = 0;  // Unix seconds
  bool show_in_recent = true;
  bool operator==(const PlaybackHistoryEntry&) const = default;
};

// Fingerprint text to entry. Any order serves: the recent list sorts on its own.
using PlaybackHistory = std::map<std::string, PlaybackHistoryEntry>;

inline constexpr std::size_t kRecentFilesLimit = 5;

// The history in `path`: empty when the file is absent or was set aside, and only entries
// keyed by their own, non-empty fingerprint. `seen` is set to the file read. A file that could
// not be opened or read fails with the system's error text (notes::load_json_checked).
Result<PlaybackHistory> load_history(const std::filesystem::path& path, notes::SeenFile& seen,
                                     const notes::LoadOptions& options);

// The reads answer what the file holds: read again when another instance saved it since.
std::optional<double> lookup_saved_position(AppStore& store, const std::string& path);
// Position and duration are stored as given, but must be finite: an infinity would be
// written as null and the next start would set the whole history aside.
Status record_position(AppStore& store, const std::string& path, double position, double duration);
// record_position for the callers that answer nothing of it (pausing, quitting): a failure is
// said in one line on the standard error stream, once until a recording succeeds again.
void record_position_or_say_why(AppStore& store, const std::string& path, double position, double duration);
std::vector<std::string> recent_files(AppStore& store, std::size_t limit);
Status clear_recent(AppStore& store);

}  // namespace ostrel::core

template <>
struct ostrel::json::Codec<ostrel::core::PlaybackHistoryEntry>
    : ostrel::json::RecordCodec<ostrel::core::PlaybackHistoryEntry> {
  using E = ostrel::core::PlaybackHistoryEntry;
  static constexpr std::string_view kName = "PlaybackHistoryEntry";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        defaulted("fingerprint", &E::fingerprint, ""), required("file_path", &E::file_path),
        required("last_position", &E::last_position), required("duration", &E::duration),
        required("last_played", &E::last_played), defaulted("show_in_recent", &E::show_in_recent, true));
    return f;
  }
};
