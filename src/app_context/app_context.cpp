/*
 * Builds the program's application context from an asset table: the embedded configuration (the
 * main window entry and the dialog, fs and updater plug-in settings), an asset server over the
 * table, the window icon read from the embedded PNG's header, package information, the per-user
 * folders and an access grant built from those folders. Folders are resolved before the grant is
 * made, because the grant is built from them. updates_configured reads back the updater settings
 * that updater_settings writes.
 */
#include "app_context/app_context.h"

#include <algorithm>

#include "app_context/build_info.h"

namespace ostrel::app_context {

// The window icon's PNG bytes, generated from icons/32x32.png.
std::string_view default_icon_png();

namespace {

constexpr std::string_view kProductName = "Ostrel";
constexpr std::string_view kIdentifier = "com.ostrel.player";

shell::WindowEntry main_window_entry() {
  shell::WindowEntry main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Ostrel";
  main.width = 1100;
  main.height = 720;
  main.min_width = 800;
  main.min_height = 550;
  main.center = true;
  main.create = false;  // the setup hook builds it, with the theme's colour and script
  return main;
}

// Unicode White_Space, the characters trimming removes.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the UTF-8 text is empty after trimming white space (JSON strings are valid UTF-8).
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte; for example U+00A0 is C2 A0: lead 0xC2 gives
    // length 2, its payload is 0xC2 & 0x1F = 0x02, then (0x02 << 6) | (0xA0 & 0x3F) = 0xA0, which
    // is white space.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    // The i + k bound stops at a sequence cut short by the end of the text instead of reading past
    // it.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

// Reads four bytes big-endian from `at`; the caller must make sure at + 4 is within bytes.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

json::Value updater_settings(std::string_view endpoint, std::string_view public_key) {
  json::Value endpoints = json::Value::array();
  // An empty endpoint leaves the array empty, which updates_configured then counts as not
  // configured.
  if (!endpoint.empty()) endpoints.push_back(endpoint);
  json::Value windows = json::Value::object();
  windows.add("installMode", "passive");
  json::Value settings = json::Value::object();
  settings.add("endpoints", std::move(endpoints));
  settings.add("pubkey", public_key);
  settings.add("requireSignedVersion", true);
  settings.add("windows", std::move(windows));
  return settings;
}

EmbeddedConfig embedded_config() {
  EmbeddedConfig config;
  config.product_name = kProductName;
  config.version = build_info::kVersion;
  config.identifier = kIdentifier;
  config.windows.push_back(main_window_entry());
  config.plugins = json::Value::object();
  // Only the presence of these keys matters; their settings are null.
  config.plugins.add("dialog", nullptr);
  config.plugins.add("fs", nullptr);
  config.plugins.add("updater", updater_settings(build_info::kUpdateEndpoint, build_info::kUpdatePublicKey));
  return config;
}

// The pointer points into config.windows and stays valid only while that vector lives unchanged.
const shell::WindowEntry* find_window(const EmbeddedConfig& config, std::string_view label) {
  const auto it = std::find_if(config.windows.begin(), config.windows.end(),
                               [&](const shell::WindowEntry& w) { return w.label == label; });
  return it == config.windows.end() ? nullptr : &*it;
}

const json::Value* plugin_settings(const EmbeddedConfig& config, std::string_view plugin) {
  return config.plugins.find(plugin);
}

bool updates_configured(const EmbeddedConfig& config) {
  const json::Value* updater = plugin_settings(config, "updater");
  if (updater == nullptr) return false;
  const json::Value* pubkey = updater->find("pubkey");
  // A key of only white space, such as "  ", counts as no key at all.
  if (pubkey == nullptr || !pubkey->is_string() || is_blank(pubkey->as_string())) return false;
  const json::Value* endpoints = updater->find("endpoints");
  if (endpoints == nullptr || !endpoints->is_array()) return false;
  // One non-blank string endpoint is enough; other entries, blank or not strings, are skipped.
  return std::any_of(endpoints->items().begin(), endpoints->items().end(),
                     [](const json::Value& e) { return e.is_string() && !is_blank(e.as_string()); });
}

std::optional<WindowIcon> window_icon_from_png(std::string_view png) {
  // The signature, then the IHDR chunk: length 13, type, width, height.
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  // 24 bytes cover the 8-byte signature, the IHDR length and type (type at offset 12), then width
  // at 16 and height at 20.
  if (png.size() < 24 || !png.starts_with(kSignature) || png.substr(12, 4) != "IHDR") return std::nullopt;
  WindowIcon icon{png, be32(png, 16), be32(png, 20)};
  // A zero width or height makes the icon absent rather than an empty image.
  if (icon.width == 0 || icon.height == 0) return std::nullopt;
  return icon;
}

AppContext build_app_context(AssetTable assets) {
  AppContext context;
  context.config = embedded_config();
  context.assets = std::make_unique<EmbeddedAssetServer>(assets);
  context.default_window_icon = window_icon_from_png(default_icon_png());
  context.package = PackageInfo{
      std::string(kProductName),
      SemanticVersion{build_info::kVersionMajor, build_info::kVersionMinor, build_info::kVersionPatch},
      build_info::kVersion,
      {"Vantrow"},
      "Listen to audiobooks and proof-listen them, with notes tied to page, line and time",
      "tarnwick-app"};
  // AccessGrant takes the folders by value, so they must be set here first, and later changes to
  // context.folders do not reach the grant.
  context.folders = current_app_folders(context.config.identifier);
  context.access = std::make_unique<AccessGrant>(context.folders);
  return context;
}

}  // namespace ostrel::app_context
