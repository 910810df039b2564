#pragma once
// The persistent part of the application state: the data folder, its two files with their
// contents in memory, and the notes store.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/poison_lock.h"
#include "core/history.h"
#include "core/preferences.h"
#include "notes/corrections_store.h"

namespace ostrel::core {

// Two folders beneath the per-user data folder (platform::user_folder), both names fixed because
// stored files rely on them: this one, "com.tarnhold.app", holds the program's data (history,
// preferences, the notes files, the frame indexes); the one named by the configuration's
// identifier, "com.ostrel.player" (app_context::resolve_app_folders, with its config, cache and
// state siblings), holds the window layer's side: the web view's data and the file-system
// scope's folders.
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
  // What this instance knows of each file; guarded by the write lock of its record.
  store::HeldFile<PlaybackHistory> history_file;
  store::HeldFile<AppPreferences> preferences_file;
  // The preferences as each page (by window label) was last given them or sent them; what its
  // next save is compared with. Guarded by the preferences' write lock.
  std::map<std::string, AppPreferences> page_preferences;
  // The failure of a position recording that no page is told, last said on the standard error
  // stream; empty once one succeeded.
  std::mutex position_failure_mutex;
  std::string position_failure_said;
  // How long a change of a data file waits for another instance's lock; tests shorten it.
  std::chrono::milliseconds lock_wait = store::kDataFileLockWait;
  // The damaged history or preferences file that could not be set aside, until a save moves it.
  store::StillInPlace still_in_place;

  // How the history and the preferences are read and saved: this store's lock wait and its
  // record of a damaged file left in place.
  store::LoadOptions load_options() {
    return {.held = nullptr, .lock_wait = lock_wait, .seams = {}, .still_in_place = &still_in_place};
  }
};

// The per-user data folder joined with the folder name, else "./com.tarnhold.app"; then load_store.
std::unique_ptr<AppStore> open_store();
// Creates the folder, loads both files (a damaged one is set aside), creates the notes store.
// Writes no data file.
std::unique_ptr<AppStore> load_store(std::filesystem::path data_dir);

// The reads answer what the file holds: read again when another instance saved it since.
AppPreferences read_preferences(AppStore& store);
// The preferences given to the page of window `page`, remembered as what that page holds.
AppPreferences preferences_for_page(AppStore& store, const std::string& page);
// `prefs` is the whole record the page of window `page` sends: only the fields in which it
// differs from what that page was last given or sent (for a page given none, from what this
// instance holds) are saved, onto what the file holds, so that another instance's changes stay.
Status save_preferences(AppStore& store, AppPreferences prefs, const std::string& page = {});

}  // namespace ostrel::core
