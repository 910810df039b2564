#include "app_context/access_grant.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/platform.h"

namespace ostrel::app_context {
namespace {

namespace fs = std::filesystem;

// The framework's core sets (app, event, image, menu, path, resources, tray, webview, window)
// in full, and of the plug-ins what the grant names: dialog's default set; fs's default set
// with write-file and write-text-file; process restart only; updater's default set.
constexpr auto kAllowedCommands = [] {
  std::array<std::string_view, 111> commands = {
      "plugin:app|bundle_type",
      "plugin:app|framework_version",
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      "plugin:app|supports_multiple_windows",
      "plugin:app|version",
      "plugin:dialog|message",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      // "create-app-specific-dirs": mkdir; "read-app-specific-dirs-recursive": exists and the
      // reads; "allow-write-file": open, write, write_file; "allow-write-text-file".
      "plugin:fs|exists",
      "plugin:fs|mkdir",
      "plugin:fs|open",
      "plugin:fs|read_dir",
      "plugin:fs|read_file",
      "plugin:fs|read_text_file",
      "plugin:fs|read_text_file_lines",
      "plugin:fs|read_text_file_lines_next",
      "plugin:fs|write",
      "plugin:fs|write_file",
      "plugin:fs|write_text_file",
      "plugin:image|from_bytes",
      "plugin:image|from_path",
      "plugin:image|new",
      "plugin:image|rgba",
      "plugin:image|size",
      "plugin:menu|append",
      "plugin:menu|create_default",
      "plugin:menu|get",
      "plugin:menu|insert",
      "plugin:menu|is_checked",
      "plugin:menu|is_enabled",
      "plugin:menu|items",
      "plugin:menu|new",
      "plugin:menu|popup",
      "plugin:menu|prepend",
      "plugin:menu|remove",
      "plugin:menu|remove_at",
      "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked",
      "plugin:menu|set_enabled",
      "plugin:menu|set_icon",
      "plugin:menu|set_text",
      "plugin:menu|text",
      "plugin:path|basename",
      "plugin:path|dirname",
      "plugin:path|extname",
      "plugin:path|is_absolute",
      "plugin:path|join",
      "plugin:path|normalize",
      "plugin:path|resolve",
      "plugin:path|resolve_directory",
      "plugin:process|restart",
      "plugin:resources|close",
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|download_and_install",
      "plugin:updater|install",
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      "plugin:window|activity_name",
      "plugin:window|available_monitors",
      "plugin:window|current_monitor",
      "plugin:window|cursor_position",
      "plugin:window|get_all_windows",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|is_always_on_top",
      "plugin:window|is_closable",
      "plugin:window|is_decorated",
      "plugin:window|is_enabled",
      "plugin:window|is_focused",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable",
      "plugin:window|is_maximized",
      "plugin:window|is_minimizable",
      "plugin:window|is_minimized",
      "plugin:window|is_resizable",
      "plugin:window|is_visible",
      "plugin:window|monitor_from_point",
      "plugin:window|outer_position",
      "plugin:window|outer_size",
      "plugin:window|primary_monitor",
      "plugin:window|scale_factor",
      "plugin:window|scene_identifier",
      "plugin:window|theme",
      "plugin:window|title",
  };
  std::sort(commands.begin(), commands.end());
  return commands;
}();

constexpr std::array<std::string_view, 2> kGrantedWindows = {"main", "users_guide"};

// The "fs" scope as the grant writes it: the folders themselves ("scope-app-index"), then the
// folders and everything beneath them ("scope-app-recursive").
constexpr std::array<std::string_view, 15> kAllowedPatterns = {
    "$APPCONFIG",       "$APPDATA",       "$APPLOCALDATA", "$APPCACHE",       "$APPLOG",
    "$APPCONFIG",       "$APPCONFIG/**",  "$APPDATA",      "$APPDATA/**",     "$APPLOCALDATA",
    "$APPLOCALDATA/**", "$APPCACHE",      "$APPCACHE/**",  "$APPLOG",         "$APPLOG/**",
};

// An absolute path in lexically normal form without a trailing separator; nothing for a
// relative or empty path, which no scope entry can match.
std::optional<fs::path> normal_absolute(const fs::path& p) {
  if (p.empty() || !p.is_absolute()) return std::nullopt;
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n != n.root_path()) n = n.parent_path();
  return n;
}

// `p` (absolute and lexically normal) with its folder resolved, links followed as far as that
// folder exists, and its last component as given; nothing when the folder cannot be resolved.
std::optional<fs::path> with_folder_resolved(const fs::path& p) {
  if (p == p.root_path()) return p;
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(p.parent_path(), error);
  if (error) return std::nullopt;
  return normal_absolute(folder / p.filename());
}

// A scope folder as it lies on disk, links followed as far as it exists.
std::optional<fs::path> resolved_folder(const fs::path& folder) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(folder, error);
  if (error) return std::nullopt;
  return normal_absolute(resolved);
}

std::optional<fs::path> named(const std::optional<fs::path>& base, std::string_view identifier) {
  if (!base) return std::nullopt;
  return normal_absolute(*base / identifier);
}

}  // namespace

std::optional<fs::path> AppFolders::webview_data() const {
  if (!local_data) return std::nullopt;
  return *local_data / kWebViewDataFolder;
}

AppFolders resolve_app_folders(std::string_view identifier, const EnvLookup& env) {
  AppFolders f;
  f.config = named(platform::user_folder(platform::UserFolder::config, env), identifier);
  f.data = named(platform::user_folder(platform::UserFolder::data, env), identifier);
  f.local_data = f.data;
  f.cache = named(platform::user_folder(platform::UserFolder::cache, env), identifier);
  f.log = named(platform::user_folder(platform::UserFolder::state, env), identifier);
  return f;
}

AppFolders current_app_folders(std::string_view identifier) {
  return resolve_app_folders(identifier, platform::environment_variable);
}

std::span<const std::string_view> allowed_commands() { return kAllowedCommands; }

AccessGrant::AccessGrant(AppFolders folders) {
  const auto folder_of = [&](std::string_view variable) -> const std::optional<fs::path>* {
    if (variable == "$APPCONFIG") return &folders.config;
    if (variable == "$APPDATA") return &folders.data;
    if (variable == "$APPLOCALDATA") return &folders.local_data;
    if (variable == "$APPCACHE") return &folders.cache;
    if (variable == "$APPLOG") return &folders.log;
    return nullptr;
  };
  // A pattern is a folder variable, optionally followed by literal components and a final "/**".
  const auto resolve = [&](std::string_view pattern) -> std::optional<ScopeEntry> {
    ScopeEntry entry;
    if (pattern.ends_with("/**")) {
      entry.recursive = true;
      pattern.remove_suffix(3);
    }
    const std::size_t slash = pattern.find('/');
    const std::optional<fs::path>* folder = folder_of(pattern.substr(0, slash));
    if (folder == nullptr || !*folder) return std::nullopt;
    fs::path base = **folder;
    if (slash != std::string_view::npos) base /= fs::path(pattern.substr(slash + 1));
    auto normal = normal_absolute(base);
    if (!normal) return std::nullopt;
    entry.base = std::move(*normal);
    return entry;
  };
  for (std::string_view pattern : kAllowedPatterns) {
    if (auto entry = resolve(pattern)) allowed_.push_back(std::move(*entry));
  }
  const std::string denied = "$APPLOCALDATA/" + std::string(kWebViewDataFolder) + "/**";
  if (auto entry = resolve(denied)) denied_.push_back(std::move(*entry));
}

Status AccessGrant::check(std::string_view command, std::string_view window_label, bool local_page) const {
  const bool window_granted =
      std::find(kGrantedWindows.begin(), kGrantedWindows.end(), window_label) != kGrantedWindows.end();
  if (local_page && window_granted &&
      std::binary_search(kAllowedCommands.begin(), kAllowedCommands.end(), command)) {
    return {};
  }
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

bool AccessGrant::matches(const ScopeEntry& entry, const fs::path& path) {
  auto [base_end, path_end] = std::mismatch(entry.base.begin(), entry.base.end(), path.begin(), path.end());
  if (base_end != entry.base.end()) return false;
  return path_end == path.end() || entry.recursive;
}

std::optional<shell::ScopedPath> AccessGrant::path_in_scope(std::string_view path, bool for_writing) const {
  // A text holding a NUL is refused: the part checked would not be the part opened.
  fs::path asked;
  if (platform::path_from_utf8(path, asked)) return std::nullopt;
  const auto normal = normal_absolute(asked);
  if (!normal) return std::nullopt;
  const auto resolved = with_folder_resolved(*normal);
  if (!resolved) return std::nullopt;
  // The folders are resolved on every check: they may be links, and may come into being or
  // change during the run.
  const auto on_disk = [](const ScopeEntry& e) -> std::optional<ScopeEntry> {
    auto base = resolved_folder(e.base);
    if (!base) return std::nullopt;
    return ScopeEntry{std::move(*base), e.recursive};
  };
  // Denied as written or as it lies on disk.
  for (const ScopeEntry& e : denied_) {
    const auto real = on_disk(e);
    if (matches(e, *normal) || matches(e, *resolved) || (real && matches(*real, *resolved))) return std::nullopt;
  }
  // The program's own folders first: a link met there stays unfollowed, even where the user
  // picked it.
  for (const ScopeEntry& e : allowed_) {
    if (const auto real = on_disk(e); real && matches(*real, *resolved)) return shell::ScopedPath{*resolved, false};
  }
  std::shared_lock lock(picked_mutex_);
  const auto& picked = for_writing ? picked_writable_ : picked_readable_;
  if (picked.contains(*resolved)) return shell::ScopedPath{*resolved, true};
  return std::nullopt;
}

void AccessGrant::allow_picked_path(std::string_view path, bool writable) {
  fs::path picked;
  if (platform::path_from_utf8(path, picked)) return;
  const auto normal = normal_absolute(picked);
  if (!normal) return;
  auto resolved = with_folder_resolved(*normal);
  if (!resolved) return;
  std::unique_lock lock(picked_mutex_);
  (writable ? picked_writable_ : picked_readable_).insert(std::move(*resolved));
}

}  // namespace ostrel::app_context
