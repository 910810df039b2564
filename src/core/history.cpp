#include "core/history.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/app_store.h"
#include "notes/file_store.h"

namespace ostrel::core {
namespace {

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

Status save_history(AppStore& store, const PlaybackHistory& history) {
  std::size_t no_size_hint = 0;
  return notes::save_json_atomic(store.history_path, history, no_size_hint, store.history_file);
}

// With the history's write lock held: takes the file's lock into `file_lock` and makes the
// history what the file holds, when another instance saved it since this one last read or
// wrote it. Fails with what the change answers, changing nothing.
Status lock_and_refresh(AppStore& store, PlaybackHistory& history, std::optional<notes::DataFileLock>& file_lock) {
  file_lock.emplace(store.history_path, store.lock_wait);
  if (!file_lock->status()) return file_lock->status();
  if (!notes::changed_since(store.history_path, store.history_file)) return {};
  notes::SeenFile seen;
  const notes::LoadOptions options{.held = &*file_lock, .lock_wait = store.lock_wait, .seams = {}};
  Result<PlaybackHistory> loaded = load_history(store.history_path, seen, options);
  if (!loaded) return notes::save_failure(store.history_path, loaded.error());
  history = std::move(loaded).value();
  store.history_file = std::move(seen);
  return {};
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
  PlaybackHistory& history = *guard;
  // Another instance's positions stay: the change applies to what the file holds now.
  std::optional<notes::DataFileLock> file_lock;
  if (Status refreshed = lock_and_refresh(store, history, file_lock); !refreshed) return refreshed;
  // A path is listed once, for the book last recorded there.
  for (auto& [fingerprint, entry] : history) {
    if (entry.file_path == path && entry.fingerprint != identity->fingerprint) entry.show_in_recent = false;
  }
  history.insert_or_assign(identity->fingerprint,
                           PlaybackHistoryEntry{identity->fingerprint, path, position, duration, unix_seconds_now(), true});
  return save_history(store, history);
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
  std::optional<notes::DataFileLock> file_lock;
  if (Status refreshed = lock_and_refresh(store, *guard, file_lock); !refreshed) return refreshed;
  for (auto& [fingerprint, entry] : *guard) entry.show_in_recent = false;
  return save_history(store, *guard);
}

}  // namespace ostrel::core
