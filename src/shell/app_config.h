#pragma once
// What the web-view layer needs from the program that configures it. The shell knows nothing
// of audio books: the program hands it these objects (built in src/app_context/) at start-up.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel::shell {

// A colour, components 0 to 255.
struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Rgba&) const = default;
};

// One answer of the page server.
struct ServedAsset {
  std::string bytes;
  std::string content_type;  // "text/html", "text/javascript", "text/css"
};

// Serves the program's own pages from the embedded asset table.
class AssetServer {
 public:
  virtual ~AssetServer() = default;
  // The request's path (e.g. "/", "/assets/main-1a2b.js", "/guide"); fails with "asset not found: {path}".
  virtual Result<ServedAsset> serve(std::string_view request_path) const = 0;
};

// The run-time access check for framework and plug-in commands ("plugin:dialog|open" and the
// like). The program's own commands never reach it.
// A path the file-system scope lets a page open.
struct ScopedPath {
  std::filesystem::path path;
  // Picked by the user in a file dialog and matched by no pattern: the user chose this name,
  // so a link there is followed, as any editor would. Every other path is opened without
  // following a link at its last component.
  bool picked = false;
  bool operator==(const ScopedPath&) const = default;
};

class AccessControl {
 public:
  virtual ~AccessControl() = default;
  // Fails with "Command {name} not allowed by ACL" unless the grant allows `command` for the
  // window `window_label` on one of the program's own pages.
  virtual Status check(std::string_view command, std::string_view window_label, bool local_page) const = 0;
  // The file-system scope: the path to open for `path` when it matches an allowed pattern and
  // no denied one, or was picked in a dialog, else nothing. It is matched, and answered, with
  // its folder resolved (its deepest existing ancestor, links followed) and its last component
  // as given, so a link in an allowed folder cannot lead out of the scope; open it without
  // following a link at its last component unless it is `picked`.
  virtual std::optional<ScopedPath> path_in_scope(std::string_view path, bool for_writing) const = 0;
  // Paths picked in the open dialog become readable, paths picked in the save dialog writable,
  // for the rest of the run.
  virtual void allow_picked_path(std::string_view path, bool writable) = 0;
};

// A window as the configuration describes it (sizes in logical pixels).
struct WindowEntry {
  std::string label;
  std::string url;  // a page of the embedded assets, e.g. "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool create = true;  // false: the program builds it itself from this entry
};

}  // namespace ostrel::shell
