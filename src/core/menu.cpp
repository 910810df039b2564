/*
 * Turns native menu item ids into events sent to the page, and rebuilds the recent-files submenu.
 * Fixed items map through a table. A "recent_file_N" id is resolved by parsing N and indexing the
 * recent list as the history holds it at the click. So N must follow the order that
 * rebuild_recent_submenu gave the paths it was handed. The submenu and the track items sit behind
 * locks, and a poisoned lock or a missing submenu counts as nothing to do.
 */
#include "core/menu.h"

#include <array>
#include <limits>
#include <utility>

#include "core/app_state.h"
#include "core/history.h"
#include "json/writer.h"

namespace ostrel::core {
namespace {

constexpr std::string_view kRecentPrefix = "recent_file_";

// Item id to event; every name is "menu_" and the id, except the users' guide item's.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kMenuEvents = {{
    {"file_open", "menu_file_open"},
    {"edit_find", "menu_edit_find"},
    {"file_close", "menu_file_close"},
    {"recent_clear", "menu_recent_clear"},
    {"check_updates", "menu_check_updates"},
    {"help_shortcuts", "menu_help_shortcuts"},
    {"help_users_guide", "menu_help_guide"},
    {"corrections_share", "menu_corrections_share"},
    {"corrections_import", "menu_corrections_import"},
}};

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Accepts an optional '+' and then decimal digits only, so "+7" and "007" both give 7, while "",
// "+" and "-1" give nothing.
std::optional<std::uint64_t> parse_recent_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects the digit when value * 10 + digit would pass the uint64 maximum, so an overlong
    // index fails instead of wrapping.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<MenuEvent> menu_event_for(std::string_view id, AppStore& store) {
  for (const auto& [item, event] : kMenuEvents) {
    if (id == item) return MenuEvent{std::string(event), "null"};
  }
  // The id must be longer than the prefix, so "recent_file_" alone gives no event.
  if (id.size() <= kRecentPrefix.size() || id.substr(0, kRecentPrefix.size()) != kRecentPrefix) return std::nullopt;
  const std::optional<std::uint64_t> index = parse_recent_index(id.substr(kRecentPrefix.size()));
  if (!index) return std::nullopt;
  // The list of this moment, not the one the submenu was last built from.
  const std::vector<std::string> recent = recent_files(store, kRecentFilesLimit);
  // The list may have shrunk since the submenu was built, and an index past its end gives no
  // event.
  if (*index >= recent.size()) return std::nullopt;
  return MenuEvent{"menu_recent_open", json::quote(recent[static_cast<std::size_t>(*index)])};
}

// Gives the last path component, skipping empty and "." parts. For example, "C:\books\a.mp3" gives
// "a.mp3", and "/x/y/." gives "y".
std::string recent_item_label(std::string_view path) {
  std::string_view rest = path;
  // A drive ("C:") or a server share ("\\server\share") is a prefix, not a name.
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);
  } else if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
    rest.remove_prefix(2);
    // Skips the server and share names, so "\\srv\share" leaves nothing and the whole path is
    // returned.
    for (int part = 0; part < 2 && !rest.empty(); ++part) {
      std::size_t end = 0;
      while (end < rest.size() && !is_separator(rest[end])) ++end;
      rest.remove_prefix(end < rest.size() ? end + 1 : end);
    }
  }
  std::string_view last;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    if (!component.empty() && component != ".") last = component;
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  // A path with no usable name, or one ending in "..", is shown whole.
  if (last.empty() || last == "..") return std::string(path);
  return std::string(last);
}

void forward_menu_event(shell::App& app, const std::string& id) {
  const AppState* state = app.state<AppState>();
  if (state == nullptr) return;
  if (std::optional<MenuEvent> event = menu_event_for(id, *state->store)) {
    (void)app.emit(event->name, event->payload_json);
  }
}

Status rebuild_recent_submenu(NativeSubmenu& submenu, const std::vector<std::string>& paths) {
  Result<std::vector<std::shared_ptr<NativeMenuItem>>> items = submenu.items();
  if (!items) return items.failure();
  // Every existing item is removed, last first, and the first failure stops the rebuild with the
  // submenu partly emptied.
  for (auto it = items->rbegin(); it != items->rend(); ++it) {
    if (Status removed = submenu.remove(*it); !removed) return removed;
  }
  const auto append_made = [&](Result<std::shared_ptr<NativeMenuItem>> item) -> Status {
    if (!item) return item.failure();
    return submenu.append(std::move(item.value()));
  };
  // An empty list gets one disabled placeholder item and no clear item.
  if (paths.empty()) return append_made(submenu.make_item("recent_empty", "No Recent Files", false));
  // The id's number is the path's position in `paths`.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (Status s = append_made(submenu.make_item(std::string(kRecentPrefix) + std::to_string(i),
                                                 recent_item_label(paths[i]), true));
        !s) {
      return s;
    }
  }
  // Both are made before either is appended.
  Result<std::shared_ptr<NativeMenuItem>> separator = submenu.make_separator();
  if (!separator) return separator.failure();
  Result<std::shared_ptr<NativeMenuItem>> clear = submenu.make_item("recent_clear", "Clear Recent", true);
  if (!clear) return clear.failure();
  if (Status s = submenu.append(std::move(separator.value())); !s) return s;
  return submenu.append(std::move(clear.value()));
}

Status rebuild_recent_menu(AppState& state, const std::vector<std::string>& paths) {
  auto slot = state.recent_submenu->lock();
  // With no submenu yet, or a poisoned lock, this succeeds without changing anything.
  if (slot.poisoned() || *slot == nullptr) return {};
  return rebuild_recent_submenu(**slot, paths);
}

Status set_track_menu_enabled(AppState& state, bool enabled) {
  auto items = state.track_menu_items->lock();
  if (items.poisoned()) return {};
  for (const std::shared_ptr<NativeMenuItem>& item : *items) {
    // Stops at the first failure, so the items before it keep their new state.
    if (Status s = item->set_enabled(enabled); !s) return s;
  }
  return {};
}

}  // namespace ostrel::core
