#pragma once
// What the window layer is given of the program's configuration.

#include <memory>
#include <string>
#include <vector>

#include "shell/app_config.h"

namespace ostrel::shell {

// Everything the layer needs from the program's configuration.
struct ShellContext {
  std::shared_ptr<const AssetServer> assets;
  std::shared_ptr<AccessControl> access;
  std::vector<WindowEntry> windows;  // entries with `create` set are built before the setup hook
  std::string version;               // answered by "plugin:app|version"
  // The folder that holds the web view's own data (its storage and cache); the access grant
  // denies it to the pages. Empty keeps that data in memory (tests).
  std::string webview_data_dir;
  std::string default_icon_png;  // the windows' default icon; empty for none
  // The native message before the program ends because a window's page ended twice in a short
  // time (the program says there what it kept).
  std::string page_lost_message = "The window's page stopped working twice in a short time, so the program will now close.";
};

}  // namespace ostrel::shell
