#include "core/app_store.h"

#include <functional>
#include <optional>
#include <system_error>
#include <tuple>

#include "store/file_store.h"
#include "platform/platform.h"

namespace ostrel::core {

AppStore::AppStore(std::filesystem::path dir)
    : data_dir(std::move(dir)),
      history_path(data_dir / "history.json"),
      preferences_path(data_dir / "preferences.json"),
      corrections_store(data_dir / "corrections") {}

std::unique_ptr<AppStore> open_store() {
  const std::filesystem::path base = platform::user_folder(platform::UserFolder::data).value_or(std::filesystem::path("."));
  return load_store(base / kDataFolderName);
}

namespace {

store::LoadRecord<AppPreferences> preferences_reader(const std::filesystem::path& path) {
  return [path](store::SeenFile& seen, const store::LoadOptions& options) -> Result<AppPreferences> {
    Result<std::optional<AppPreferences>> loaded = store::load_json_checked<AppPreferences>(path, seen, options);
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
store::Change<AppPreferences> changed_fields(const AppPreferences& page_held, const AppPreferences& sent,
                                             const AppPreferences& record) {
  std::vector<bool> changing;
  for_each_field([&](const auto& field, std::size_t) {
    changing.push_back(sent.*(field.member) != page_held.*(field.member));
  });
  return [changing = std::move(changing), sent, before = record](AppPreferences& file,
                                                                 const store::Making&) mutable -> store::Replayed {
    store::Replayed replayed;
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
  const store::LoadOptions options = store.load_options();
  (void)store::refresh(store.preferences_path, prefs, store.preferences_file,
                       preferences_reader(store.preferences_path), options);
}

}  // namespace

std::unique_ptr<AppStore> load_store(std::filesystem::path data_dir) {
  (void)platform::create_folders(data_dir);
  // The notes store creates its own folder.
  auto store = std::make_unique<AppStore>(std::move(data_dir));
  // One that cannot be read now starts empty, or at the defaults; the first change reads the
  // file again, and is refused while it still cannot be read.
  const store::LoadOptions options = store->load_options();
  {
    auto history = store->history.write();
    *history = PlaybackHistory{};
    const std::filesystem::path& path = store->history_path;
    (void)store::refresh<PlaybackHistory>(
        path, *history, store->history_file,
        [&](store::SeenFile& seen, const store::LoadOptions& o) { return load_history(path, seen, o); }, options);
  }
  {
    auto prefs = store->preferences.write();
    *prefs = AppPreferences::default_();
    (void)store::refresh<AppPreferences>(store->preferences_path, *prefs, store->preferences_file,
                         preferences_reader(store->preferences_path), options);
  }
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
  const store::LoadOptions options = store.load_options();
  return store::change_held<AppPreferences>(
      store.preferences_path, *guard, store.preferences_file, preferences_reader(store.preferences_path), options,
      [&](AppPreferences& now) -> Result<std::optional<store::Change<AppPreferences>>> {
        store::Change<AppPreferences> change = changed_fields(page_held, prefs, now);
        // In force from here on, whatever becomes of the file.
        store.page_preferences.insert_or_assign(page, std::move(prefs));
        return {std::move(change)};
      });
}

}  // namespace ostrel::core
