#include "core/app_store.h"

#include <system_error>

#include "notes/file_store.h"
#include "platform/platform.h"

namespace ostrel::core {

AppStore::AppStore(std::filesystem::path dir)
    : data_dir(std::move(dir)),
      history_path(data_dir / "history.json"),
      preferences_path(data_dir / "preferences.json"),
      corrections_store(data_dir / "corrections") {}

std::unique_ptr<AppStore> open_store() {
  const std::filesystem::path base = platform::roaming_data_dir().value_or(std::filesystem::path("."));
  return load_store(base / kDataFolderName);
}

std::unique_ptr<AppStore> load_store(std::filesystem::path data_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  const std::filesystem::path history_path = data_dir / "history.json";
  const std::filesystem::path preferences_path = data_dir / "preferences.json";

  notes::SeenFile history_file;
  // One that cannot be read now starts empty; the first change reads the file again.
  Result<PlaybackHistory> loaded = load_history(history_path, history_file, notes::LoadOptions{});
  PlaybackHistory history = loaded ? std::move(loaded).value() : PlaybackHistory{};
  AppPreferences prefs = notes::load_json_or_backup<AppPreferences>(preferences_path).value_or(AppPreferences{});

  // The notes store creates its own folder.
  auto store = std::make_unique<AppStore>(std::move(data_dir));
  *store->history.write() = std::move(history);
  store->history_file = std::move(history_file);
  *store->preferences.write() = std::move(prefs);
  return store;
}

AppPreferences read_preferences(const AppStore& store) {
  auto guard = store.preferences.read();
  if (guard.poisoned()) return AppPreferences::default_();
  return *guard;
}

Status save_preferences(AppStore& store, AppPreferences prefs) {
  auto guard = store.preferences.write();
  if (guard.poisoned()) return fail(std::string(kPoisonedLockText));
  *guard = std::move(prefs);
  // The new record is in force from here on, whatever becomes of the file.
  return notes::save_json_atomic(store.preferences_path, *guard);
}

}  // namespace ostrel::core
