#include "core/history.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <functional>
#include <optional>
#include <utility>

#include "base/unix_time.h"
#include "core/app_store.h"
#include "store/file_store.h"
#include "platform/platform.h"

namespace ostrel::core {
namespace {

// The history's file as `load` reads it.
store::LoadRecord<PlaybackHistory> history_reader(const AppStore& store) {
  return [&store](store::SeenFile& seen, const store::LoadOptions& options) {
    return load_history(store.history_path, seen, options);
  };
}

// With the history's write lock held: the change that `make` gives for the history as the file
// holds it, made and saved (store::change_held).
Status change_history(AppStore& store, PlaybackHistory& history,
                      const std::function<store::Change<PlaybackHistory>(const PlaybackHistory&)>& make) {
  const store::LoadOptions options = store.load_options();
  return store::change_held<PlaybackHistory>(
      store.history_path, history, store.history_file, history_reader(store), options,
      [&](PlaybackHistory& now) -> Result<std::optional<store::Change<PlaybackHistory>>> { return {make(now)}; });
}

// With the history's write lock held, for a read: the history as the file holds it now, when
// another instance saved it since; as this instance holds it when the file cannot be read.
void refresh_for_reading(AppStore& store, PlaybackHistory& history) {
  const store::LoadOptions options = store.load_options();
  (void)store::refresh(store.history_path, history, store.history_file, history_reader(store), options);
}

std::string place_of(const std::string& path) { return "the listening place of " + platform::display_path_text(path); }

// Records `entry`, where the entry of its book is as in `history` now.
store::Change<PlaybackHistory> record_change(const PlaybackHistory& history, PlaybackHistoryEntry entry) {
  const auto held = history.find(entry.fingerprint);
  std::optional<PlaybackHistoryEntry> before;
  if (held != history.end()) before = held->second;
  return [before = std::move(before), entry = std::move(entry)](PlaybackHistory& file,
                                                               const store::Making&) -> store::Replayed {
    const auto now = file.find(entry.fingerprint);
    const bool as_before = now == file.end() ? !before : before && now->second == *before;
    if (!as_before) {
      if (now != file.end() && now->second == entry) return {};
      return {.made = false, .overtaken = place_of(entry.file_path)};
    }
    // A path is listed once, for the book last recorded there.
    for (auto& [fingerprint, other] : file) {
      if (other.file_path == entry.file_path && other.fingerprint != entry.fingerprint) other.show_in_recent = false;
    }
    file.insert_or_assign(entry.fingerprint, entry);
    return {.made = true, .overtaken = {}};
  };
}

// Hides every listed entry that is still as in `history` now.
store::Change<PlaybackHistory> clear_change(const PlaybackHistory& history) {
  PlaybackHistory listed;
  for (const auto& [fingerprint, entry] : history) {
    if (entry.show_in_recent) listed.emplace(fingerprint, entry);
  }
  return [listed = std::move(listed)](PlaybackHistory& file, const store::Making&) mutable -> store::Replayed {
    store::Replayed replayed;
    for (auto it = listed.begin(); it != listed.end();) {
      const auto now = file.find(it->first);
      if (now != file.end() && now->second == it->second) {
        now->second.show_in_recent = false;
        replayed.made = true;
        ++it;
        continue;
      }
      // Recorded again since by another instance: listed, as that recording made it.
      if (now != file.end() && now->second.show_in_recent) {
        replayed.overtaken += (replayed.overtaken.empty() ? "" : ", ") + place_of(now->second.file_path);
      }
      it = listed.erase(it);
    }
    if (!replayed.overtaken.empty()) replayed.overtaken = "the recent files list (" + replayed.overtaken + ")";
    return replayed;
  };
}

}  // namespace

Result<PlaybackHistory> load_history(const std::filesystem::path& path, store::SeenFile& seen,
                                     const store::LoadOptions& options) {
  Result<std::optional<PlaybackHistory>> loaded = store::load_json_checked<PlaybackHistory>(path, seen, options);
  if (!loaded) return loaded.failure();
  PlaybackHistory history = std::move(*loaded).value_or(PlaybackHistory{});
  // Only entries keyed by their own, non-empty fingerprint are kept.
  std::erase_if(history, [](const auto& item) {
    return item.second.fingerprint.empty() || item.second.fingerprint != item.first;
  });
  return history;
}

std::optional<double> lookup_saved_position(AppStore& store, const std::string& path) {
  Result<notes::BookIdentity> identity = store.corrections_store.book_identity(path);
  if (!identity) return std::nullopt;
  auto guard = store.history.write();
  if (guard.poisoned()) return std::nullopt;
  refresh_for_reading(store, *guard);
  const auto it = guard->find(identity->fingerprint);
  if (it == guard->end()) return std::nullopt;
  return it->second.last_position;
}

Status record_position(AppStore& store, const std::string& path, double position, double duration) {
  if (!std::isfinite(position) || !std::isfinite(duration)) {
    return fail("Position and duration must be finite numbers");
  }
  // The identity may read the book file: compute it before the history lock is taken.
  Result<notes::BookIdentity> identity = store.corrections_store.book_identity(path);
  if (!identity) return identity.failure();
  auto guard = store.history.write();
  if (guard.poisoned()) return fail(std::string(kPoisonedLockText));
  // Another instance's positions stay: the change applies to what the file holds now.
  PlaybackHistoryEntry entry{identity->fingerprint, path, position, duration,
                             static_cast<std::uint64_t>(unix_seconds_now()), true};
  return change_history(store, *guard, [&](const PlaybackHistory& now) { return record_change(now, entry); });
}

void record_position_or_say_why(AppStore& store, const std::string& path, double position, double duration) {
  const Status recorded = record_position(store, path, position, duration);
  std::lock_guard lock(store.position_failure_mutex);
  if (recorded) {
    store.position_failure_said.clear();
    return;
  }
  if (recorded.error() == store.position_failure_said) return;
  store.position_failure_said = recorded.error();
  const std::string line = "Could not save the playback position of " + platform::display_path_text(path) + ": " +
                           recorded.error() + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::vector<std::string> recent_files(AppStore& store, std::size_t limit) {
  auto guard = store.history.write();
  if (guard.poisoned()) return {};
  refresh_for_reading(store, *guard);
  std::vector<const PlaybackHistoryEntry*> listed;
  for (const auto& [fingerprint, entry] : *guard) {
    if (entry.show_in_recent) listed.push_back(&entry);
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto* a, const auto* b) { return a->last_played > b->last_played; });
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < listed.size() && i < limit; ++i) paths.push_back(listed[i]->file_path);
  return paths;
}

Status clear_recent(AppStore& store) {
  auto guard = store.history.write();
  if (guard.poisoned()) return fail(std::string(kPoisonedLockText));
  return change_history(store, *guard, clear_change);
}

}  // namespace ostrel::core
