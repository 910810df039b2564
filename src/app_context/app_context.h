#pragma once
// The compiled-in application context: configuration, package information, page assets,
// default window icon and access grant. Built once at start-up, read-only afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/access_grant.h"
#include "app_context/asset_table.h"
#include "json/value.h"
#include "shell/app_config.h"

namespace ostrel::app_context {

struct EmbeddedConfig {
  std::string product_name;  // "Ostrel"
  std::string version;       // "0.0.8", the project version
  std::string identifier;    // "com.ostrel.player": names the per-application folders
  std::vector<shell::WindowEntry> windows;  // only "main"
  // Keyed by plug-in name: "dialog" and "fs" null, "updater" the update settings (endpoints,
  // pubkey, requireSignedVersion, windows.installMode). Pages are served as stored: there
  // is no content security policy to configure.
  json::Value plugins;
};

// The program's configuration; the update endpoint and key are the build's settings.
EmbeddedConfig embedded_config();

// The updater's settings: `endpoint` may be empty (no endpoint configured).
json::Value updater_settings(std::string_view endpoint, std::string_view public_key);

// The first window entry with exactly this label, or nullptr.
const shell::WindowEntry* find_window(const EmbeddedConfig& config, std::string_view label);

// The settings of one plug-in, or nullptr when it has no entry.
const json::Value* plugin_settings(const EmbeddedConfig& config, std::string_view plugin);

// True only when "updater" has a "pubkey" text that is not blank after trimming and
// "endpoints" is an array holding at least one such text.
bool updates_configured(const EmbeddedConfig& config);

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

struct PackageInfo {
  std::string name;  // "Ostrel"
  SemanticVersion version;
  std::string version_text;  // "0.0.8"
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// A PNG image compiled into the executable; the window layer decodes it.
struct WindowIcon {
  std::string_view png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The icon's size from its header; nothing when the bytes are not a PNG image.
std::optional<WindowIcon> window_icon_from_png(std::string_view png);

struct AppContext {
  EmbeddedConfig config;
  std::unique_ptr<EmbeddedAssetServer> assets;
  std::optional<WindowIcon> default_window_icon;  // absent: windows get no default icon
  PackageInfo package;
  AppFolders folders;
  std::unique_ptr<AccessGrant> access;
};

// Assembles the context from the compiled-in constants, the given asset table and the
// per-application folders of the running user.
AppContext build_app_context(AssetTable assets);

}  // namespace ostrel::app_context
