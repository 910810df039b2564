#pragma once
// The glue between native menus and the main page: activations become page events, and two
// commands keep a native menu in step with the page. No native menu is built on this
// platform (the page draws its own menu bar), so the slots of AppState stay empty; the glue
// works on any menu behind these interfaces.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace ostrel::core {

class AppStore;
struct AppState;

// A native menu item (or separator). Its failures are the menu system's texts.
class NativeMenuItem {
 public:
  virtual ~NativeMenuItem() = default;
  virtual Status set_enabled(bool enabled) = 0;
};

// A native submenu whose items can be listed, removed and appended. Items are made through
// the submenu they go into: the window layer here has no menus of its own to make them.
class NativeSubmenu {
 public:
  virtual ~NativeSubmenu() = default;
  virtual Result<std::vector<std::shared_ptr<NativeMenuItem>>> items() = 0;
  virtual Status remove(const std::shared_ptr<NativeMenuItem>& item) = 0;
  virtual Status append(std::shared_ptr<NativeMenuItem> item) = 0;
  // An item with an id, a label and no accelerator.
  virtual Result<std::shared_ptr<NativeMenuItem>> make_item(std::string_view id, std::string_view label,
                                                            bool enabled) = 0;
  virtual Result<std::shared_ptr<NativeMenuItem>> make_separator() = 0;
};

// The page event for a menu item id, with its payload as compact JSON.
struct MenuEvent {
  std::string name;
  std::string payload_json;
  bool operator==(const MenuEvent&) const = default;
};

// The event for `id`: one of the nine fixed ids, or "recent_file_" and an index into the
// recent list of this moment (newest first, at most 5). Nothing for any other id.
std::optional<MenuEvent> menu_event_for(std::string_view id, AppStore& store);

// The index after "recent_file_": an unsigned 64-bit decimal number, one leading '+' allowed.
std::optional<std::uint64_t> parse_recent_index(std::string_view text);

// The label of a recent path: its last component when that is a name, else the whole path.
// Backslashes and slashes both separate components.
std::string recent_item_label(std::string_view path);

// The menu-event handler: emits the event for the activated item, ignoring the outcome.
void forward_menu_event(shell::App& app, const std::string& id);

// Empties the submenu and fills it from `paths` in order (or with the disabled "No Recent
// Files"); the first menu failure ends it, and nothing done before it is undone.
Status rebuild_recent_submenu(NativeSubmenu& submenu, const std::vector<std::string>& paths);

// The two command bodies: nothing to do (null) when the slot is empty or its mutex poisoned.
Status rebuild_recent_menu(AppState& state, const std::vector<std::string>& paths);
Status set_track_menu_enabled(AppState& state, bool enabled);

}  // namespace ostrel::core
