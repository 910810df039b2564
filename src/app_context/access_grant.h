#pragma once
// What pages may call of the framework and its plug-ins, and which files the "fs" plug-in may
// touch. The program's own commands never come here.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "shell/app_config.h"

namespace ostrel::app_context {

// The framework's per-application folders, named by the identifier. On Linux these are the
// XDG folders; a folder whose base cannot be determined is absent, and scope patterns built on
// it match nothing.
struct AppFolders {
  std::optional<std::filesystem::path> config;      // $APPCONFIG
  std::optional<std::filesystem::path> data;        // $APPDATA
  std::optional<std::filesystem::path> local_data;  // $APPLOCALDATA
  std::optional<std::filesystem::path> cache;       // $APPCACHE
  std::optional<std::filesystem::path> log;         // $APPLOG

  // Where the web view keeps everything it stores (website data and its caches); denied to
  // the file-system scope. Absent with local_data.
  std::optional<std::filesystem::path> webview_data() const;
};

// The folder name beneath $APPLOCALDATA that holds the web view's own data.
inline constexpr std::string_view kWebViewDataFolder = "webview-data";

using platform::EnvLookup;

// The per-user config, data (data and local data), cache and state (logs) folders
// (platform::user_folder), each followed by the identifier.
AppFolders resolve_app_folders(std::string_view identifier, const EnvLookup& env);

// resolve_app_folders with the process environment.
AppFolders current_app_folders(std::string_view identifier);

// Every framework and plug-in command the grant allows, in wire form ("plugin:fs|write_text_file"),
// sorted; 111 of them.
std::span<const std::string_view> allowed_commands();

// The resolved grant: one set of commands for the windows "main" and "users_guide" on the
// program's own pages, and the "fs" plug-in's scope. Checks may run on any thread.
class AccessGrant final : public shell::AccessControl {
 public:
  explicit AccessGrant(AppFolders folders);

  Status check(std::string_view command, std::string_view window_label, bool local_page) const override;
  std::optional<shell::ScopedPath> path_in_scope(std::string_view path, bool for_writing) const override;
  // An open-dialog path becomes readable only, a save-dialog path writable only: least
  // privilege for what the pages do with them (read a picked file, write an export).
  void allow_picked_path(std::string_view path, bool writable) override;

 private:
  // One resolved pattern: a folder, and whether everything beneath it matches too ("/**").
  struct ScopeEntry {
    std::filesystem::path base;
    bool recursive = false;
  };
  static bool matches(const ScopeEntry& entry, const std::filesystem::path& path);

  std::vector<ScopeEntry> allowed_;
  std::vector<ScopeEntry> denied_;
  mutable std::shared_mutex picked_mutex_;
  // Resolved as path_in_scope resolves, when picked.
  std::set<std::filesystem::path> picked_readable_;
  std::set<std::filesystem::path> picked_writable_;
};

}  // namespace ostrel::app_context
