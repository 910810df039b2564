#include "core/app_store.h"

#include <functional>
#include <optional>
#include <system_error>
#include <tuple>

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

namespace {

notes::LoadRecord<AppPreferences> preferences_reader(const std::filesystem::path& path) {
  return [path](notes::SeenFile& seen, const notes::LoadOptions& options) -> Result<AppPreferences> {
    Result<std::optional<AppPreferences>> loaded = notes::load_json_checked<AppPreferences>(path, seen, options);
    if (!loaded) return loaded.failure();
    return std::move(*loaded).value_or(AppPreferences::default_());
  };
}

// Calls `visit(field, index)` for each field of the record, in declared order.
template <class Visit>
void for_each_field(Visit&& visit) {
  std::size_t index = 0;
  std::apply([&](const auto&... field) { (visit(field, index++), ...); }, json::Codec<AppPreferences>::fields());
}

// What a page's whole record changes in what it was given or sent before (`page_held`): the
// fields in which `sent` differs, made onto `record` as it is now and kept as made over that.
// Made again onto another instance's save, a field goes in only where the file still holds
// what `record` held; where another instance changed it since, its value stands.
notes::Change<AppPreferences> changed_fields(const AppPreferences& page_held, const AppPreferences& sent,
                                             const AppPreferences& record) {
  std::vector<bool> changing;
  for_each_field([&](const auto& field, std::size_t) {
    changing.push_back(sent.*(field.member) != page_held.*(field.member));
  });
  return [changing = std::move(changing), sent, before = record](AppPreferences& file,
                                                                 const notes::Making&) mutable -> notes::Replayed {
    notes::Replayed replayed;
    for_each_field([&](const auto& field, std::size_t index) {
      if (!changing[index]) return;
      auto& value = file.*(field.member);
      if (value == before.*(field.member)) {
        value = sent.*(field.member);
        replayed.made = true;
        return;
      }
      changing[index] = false;
      if (value == sent.*(field.member)) return;
      replayed.overtaken += (replayed.overtaken.empty() ? "the preference " : ", ") + std::string(field.name);
    });
    return replayed;
  };
}

// With the preferences' write lock held, for a read: the record as the file holds it now, when
// another instance saved it since; as this instance holds it when the file cannot be read.
void refresh_for_reading(AppStore& store, AppPreferences& prefs) {
  const notes::LoadOptions options{.held = nullptr, .lock_wait = store.lock_wait, .seams = {}};
  (void)notes::refresh(store.preferences_path, prefs, store.preferences_file,
                       preferences_reader(store.preferences_path), options);
}

// A start-up read of a data file, under its lock as every read is: a file that cannot be
// locked now counts as one that cannot be read now.
template <class T>
Result<T> load_locked(const std::filesystem::path& path, notes::SeenFile& seen, const notes::LoadRecord<T>& load) {
  const notes::DataFileLock lock(path);
  if (!lock.status()) return lock.status().failure();
  return load(seen, notes::LoadOptions{.held = &lock, .lock_wait = notes::kDataFileLockWait, .seams = {}});
}

}  // namespace

std::unique_ptr<AppStore> load_store(std::filesystem::path data_dir) {
  (void)platform::create_folders(data_dir);
  const std::filesystem::path history_path = data_dir / "history.json";
  const std::filesystem::path preferences_path = data_dir / "preferences.json";

  // One that cannot be read now starts empty, or at the defaults; the first change reads the
  // file again, and is refused while it still cannot be read.
  notes::HeldFile<PlaybackHistory> history_file;
  Result<PlaybackHistory> history = load_locked<PlaybackHistory>(
      history_path, history_file.seen,
      [&](notes::SeenFile& seen, const notes::LoadOptions& options) { return load_history(history_path, seen, options); });
  history_file.known = history.ok();
  notes::HeldFile<AppPreferences> preferences_file;
  Result<AppPreferences> prefs =
      load_locked<AppPreferences>(preferences_path, preferences_file.seen, preferences_reader(preferences_path));
  preferences_file.known = prefs.ok();

  // The notes store creates its own folder.
  auto store = std::make_unique<AppStore>(std::move(data_dir));
  *store->history.write() = history ? std::move(history).value() : PlaybackHistory{};
  store->history_file = std::move(history_file);
  *store->preferences.write() = prefs ? std::move(prefs).value() : AppPreferences::default_();
  store->preferences_file = std::move(preferences_file);
  return store;
}

AppPreferences read_preferences(AppStore& store) {
  auto guard = store.preferences.write();
  if (guard.poisoned()) return AppPreferences::default_();
  refresh_for_reading(store, *guard);
  return *guard;
}

AppPreferences preferences_for_page(AppStore& store, const std::string& page) {
  auto guard = store.preferences.write();
  if (guard.poisoned()) return AppPreferences::default_();
  refresh_for_reading(store, *guard);
  store.page_preferences.insert_or_assign(page, *guard);
  return *guard;
}

Status save_preferences(AppStore& store, AppPreferences prefs, const std::string& page) {
  auto guard = store.preferences.write();
  if (guard.poisoned()) return fail(std::string(kPoisonedLockText));
  // Compared with what the page held, before another instance's save is read: a field the page
  // did not change keeps what the other instance saved.
  const auto given = store.page_preferences.find(page);
  const AppPreferences page_held = given != store.page_preferences.end() ? given->second : *guard;
  std::optional<notes::DataFileLock> file_lock;
  const notes::LoadOptions options{.held = nullptr, .lock_wait = store.lock_wait, .seams = {}};
  if (Result<bool> begun = notes::begin_change(store.preferences_path, *guard, store.preferences_file, file_lock,
                                               preferences_reader(store.preferences_path), options);
      !begun) {
    return begun.failure();
  }
  // In force from here on, whatever becomes of the file.
  notes::make_change(*guard, store.preferences_file, changed_fields(page_held, prefs, *guard));
  store.page_preferences.insert_or_assign(page, std::move(prefs));
  return notes::save_held(store.preferences_path, *guard, store.preferences_file);
}

}  // namespace ostrel::core
