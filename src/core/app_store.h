#pragma once
// The persistent part of the application state: the data folder, its two files with their
// contents in memory, and the notes store.

#include <chrono>
#include <filesystem>

#include "base/poison_lock.h"
#include "core/history.h"
#include "core/preferences.h"
#include "notes/corrections_store.h"

namespace ostrel::core {

// The data folder's name is fixed; it does not follow the configuration's identifier.
inline constexpr const char* kDataFolderName = "com.tarnhold.app";

class AppStore {
 public:
  explicit AppStore(std::filesystem::path data_dir);

  const std::filesystem::path data_dir;
  const std::filesystem::path history_path;
  const std::filesystem::path preferences_path;
  notes::CorrectionsStore corrections_store;
  PoisonRwLock<PlaybackHistory> history;
  PoisonRwLock<AppPreferences> preferences;
  // "history.json" as this instance last read or wrote it; guarded by the history's write
  // lock. Preferences need no such record: the last instance to save them wins.
  notes::SeenFile history_file;
  // How long a change of "history.json" waits for another instance's lock; tests shorten it.
  std::chrono::milliseconds lock_wait = notes::kDataFileLockWait;
};

// The roaming data folder joined with the folder name, else "./com.tarnhold.app"; then load_store.
std::unique_ptr<AppStore> open_store();
// Creates the folder, loads both files (a damaged one is set aside), creates the notes store.
// Writes no data file.
std::unique_ptr<AppStore> load_store(std::filesystem::path data_dir);

AppPreferences read_preferences(const AppStore& store);
Status save_preferences(AppStore& store, AppPreferences prefs);

}  // namespace ostrel::core
