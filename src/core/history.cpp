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

}  // namespace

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
  // A path is listed once, for the book last recorded there.
  for (auto& [fingerprint, entry] : history) {
    if (entry.file_path == path && entry.fingerprint != identity->fingerprint) entry.show_in_recent = false;
  }
  history.insert_or_assign(identity->fingerprint,
                           PlaybackHistoryEntry{identity->fingerprint, path, position, duration, unix_seconds_now(), true});
  return notes::save_json_atomic(store.history_path, history);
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
  for (auto& [fingerprint, entry] : *guard) entry.show_in_recent = false;
  return notes::save_json_atomic(store.history_path, *guard);
}

}  // namespace ostrel::core
