#include "core/history.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <functional>
#include <optional>
#include <utility>

#include "core/app_store.h"
#include "notes/file_store.h"
#include "platform/platform.h"

namespace ostrel::core {
namespace {

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// With the history's write lock held: takes the file's lock into `file_lock` and makes the
// history what the file holds, with this instance's unsaved changes, when another instance
// saved it since this one last read or wrote it; then makes `change` and saves. Fails with
// what the change answers: when the lock cannot be had or the file cannot be read, nothing
// is changed.
Status change_history(AppStore& store, PlaybackHistory& history, std::function<void(PlaybackHistory&)> change) {
  std::optional<notes::DataFileLock> file_lock;
  const notes::LoadRecord<PlaybackHistory> load = [&](notes::SeenFile& seen, const notes::LoadOptions& options) {
    return load_history(store.history_path, seen, options);
  };
  const notes::LoadOptions options{.held = nullptr, .lock_wait = store.lock_wait, .seams = {}};
  if (Result<bool> begun = notes::begin_change(store.history_path, history, store.history_file, file_lock, load, options);
      !begun) {
    return begun.failure();
  }
  notes::make_change(history, store.history_file, std::move(change));
  std::size_t no_size_hint = 0;
  return notes::after_save(store.history_file, notes::save_json_atomic(store.history_path, history, no_size_hint,
                                                                       store.history_file.seen));
}

}  // namespace

Result<PlaybackHistory> load_history(const std::filesystem::path& path, notes::SeenFile& seen,
                                     const notes::LoadOptions& options) {
  Result<std::optional<PlaybackHistory>> loaded = notes::load_json_checked<PlaybackHistory>(path, seen, options);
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
  auto guard = store.history.read();
  if (guard.poisoned()) return std::nullopt;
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
  PlaybackHistoryEntry entry{identity->fingerprint, path, position, duration, unix_seconds_now(), true};
  return change_history(store, *guard, [entry = std::move(entry)](PlaybackHistory& history) {
    // A path is listed once, for the book last recorded there.
    for (auto& [fingerprint, other] : history) {
      if (other.file_path == entry.file_path && other.fingerprint != entry.fingerprint) other.show_in_recent = false;
    }
    history.insert_or_assign(entry.fingerprint, entry);
  });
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

std::vector<std::string> recent_files(const AppStore& store, std::size_t limit) {
  auto guard = store.history.read();
  if (guard.poisoned()) return {};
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
  return change_history(store, *guard, [](PlaybackHistory& history) {
    for (auto& [fingerprint, entry] : history) entry.show_in_recent = false;
  });
}

}  // namespace ostrel::core
