#pragma once
// The plug-in "updater": the page's door to the updates folder (check, download, install).
//
// Page commands:
//   "plugin:updater|check" {timeout?: ms} -> null, or {rid, version, currentVersion, body, date}
//   "plugin:updater|download" {rid}       -> null; the verified release is held in memory
//   "plugin:updater|install" {rid}        -> null; installs what download verified
//   "plugin:updater|download_and_install" {rid} -> null
// While downloading, the event "updater:download" carries {rid, event, data}: "Started" with
// {contentLength} (null when unknown), "Progress" with {chunkLength}, then "Finished".
// The page restarts the program afterwards ("plugin:process|restart").
//
// Nothing goes to the network unless an endpoint is configured and a check is asked for.

#include <filesystem>
#include <memory>

#include "json/value.h"
#include "shell/plugin.h"
#include "updates/https_fetch.h"

namespace ostrel::shell {

// The plug-in; `settings` is the configuration's "updater" value. The running version is the
// App's; the install target is the running executable.
std::unique_ptr<Plugin> updater_plugin(const json::Value& settings);
// The same with a given network and install target (tests).
std::unique_ptr<Plugin> updater_plugin(const json::Value& settings, updates::Network network,
                                       std::filesystem::path install_target);

}  // namespace ostrel::shell
