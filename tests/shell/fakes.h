#pragma once
// Stand-ins for the program's configuration objects: pages served from memory and an access
// check with a fixed list of allowed plug-in commands.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_config.h"

namespace ostrel::shell::testing {

class MemoryAssets final : public AssetServer {
 public:
  void add(std::string path, std::string bytes, std::string type = "text/html") {
    pages_[std::move(path)] = ServedAsset{std::move(bytes), std::move(type)};
  }
  Result<ServedAsset> serve(std::string_view request_path) const override {
    auto it = pages_.find(std::string(request_path));
    if (it == pages_.end()) return fail("asset not found: " + std::string(request_path));
    return it->second;
  }

 private:
  std::map<std::string, ServedAsset> pages_;
};

class ListAccess final : public AccessControl {
 public:
  explicit ListAccess(std::set<std::string> allowed) : allowed_(std::move(allowed)) {}
  Status check(std::string_view command, std::string_view, bool local_page) const override {
    if (local_page && allowed_.count(std::string(command)) != 0) return {};
    return fail("Command " + std::string(command) + " not allowed by ACL");
  }
  // A path of `in_patterns` is in scope as given, as one in the program's folders; a picked
  // one as given, or as `resolved_as` maps it.
  std::optional<ScopedPath> path_in_scope(std::string_view path, bool for_writing) const override {
    if (in_patterns.contains(std::string(path))) return ScopedPath{std::filesystem::path(path), false};
    for (const auto& [p, writable] : picked) {
      if (p != path || !(writable || !for_writing)) continue;
      const auto mapped = resolved_as.find(p);
      return ScopedPath{std::filesystem::path(mapped == resolved_as.end() ? p : mapped->second), true};
    }
    return std::nullopt;
  }
  void allow_picked_path(std::string_view path, bool writable) override { picked.emplace_back(path, writable); }

  std::vector<std::pair<std::string, bool>> picked;
  std::map<std::string, std::string> resolved_as;
  std::set<std::string> in_patterns;

 private:
  std::set<std::string> allowed_;
};

// The plug-in commands our pages use, as the program's grant allows them, plus one the pages
// never call.
inline std::set<std::string> page_commands() {
  return {"plugin:app|version",        "plugin:event|listen",     "plugin:event|unlisten", "plugin:event|emit",
          "plugin:dialog|open",        "plugin:dialog|save",      "plugin:fs|write_text_file",
          "plugin:process|restart",    "plugin:fs|read_text_file"};
}

}  // namespace ostrel::shell::testing
