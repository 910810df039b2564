#pragma once
// The updater: finds a newer release in the update manifest, downloads it over HTTPS, checks
// its minisign signature and replaces the running executable with it.
//
// Page commands (plug-in "updater"):
//   "plugin:updater|check" {timeout?: ms} -> null, or {rid, version, currentVersion, body, date}
//   "plugin:updater|download" {rid}       -> null; the verified release is held in memory
//   "plugin:updater|install" {rid}        -> null; installs what download verified
//   "plugin:updater|download_and_install" {rid} -> null
// While downloading, the event "updater:download" carries {rid, event, data}: "Started" with
// {contentLength} (null when unknown), "Progress" with {chunkLength}, then "Finished".
// The page restarts the program afterwards ("plugin:process|restart").
//
// Nothing here goes to the network unless an endpoint is configured and a check is asked for.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "shell/app.h"

namespace ostrel::shell::updater {

// The plug-in settings "updater": endpoints, pubkey (Base64 of a minisign public-key file),
// requireSignedVersion. Missing or mistyped members read as empty (or true for the flag).
struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;

  static Settings from_json(const json::Value& settings);
};

// How the updater reaches the network. Certificate checks are always on; a test may name the
// one authority to trust instead of the system's.
struct Network {
  std::string ca_file;  // empty: the system's trust store
  // A download fails when it takes longer than `deadline`, or when less than 1 KiB per second
  // arrives on average over a stretch of `progress_window`.
  std::chrono::milliseconds deadline{std::chrono::minutes(30)};
  std::chrono::milliseconds progress_window{std::chrono::seconds(30)};
  // What those limits are measured with; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// The newer release a manifest announced, for this platform.
struct Release {
  std::string version;
  std::string notes;  // may be empty
  std::string date;   // may be empty
  std::string url;
  std::string signature;  // Base64 of the .minisig file
};

// The manifest's name for this platform, such as "linux-x86_64".
std::string_view platform_key();

// Semantic versions (an optional leading "v"; build metadata ignored): negative, zero or
// positive like a three-way comparison; nothing when either text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Reads a manifest; nothing when its version is not newer than `current_version`.
Result<std::optional<Release>> read_manifest(std::string_view json_text, std::string_view current_version);

// Fetches the manifest from the endpoints in order (each must be HTTPS) within `timeout`.
Result<std::optional<Release>> check(const Settings& settings, std::string_view current_version,
                                     std::chrono::milliseconds timeout, const Network& network = {});

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// Downloads the release into memory (the address must be HTTPS) and verifies it; the bytes
// are answered only when the signature holds.
Result<std::string> download(const Release& release, const Settings& settings, const DownloadEvents& events,
                             const Network& network = {});

// Checks `bytes` against the release's signature and the configured key (and, under
// requireSignedVersion, the signed version against the announced one).
Status verify(const Release& release, std::string_view bytes, const Settings& settings);

// Replaces `target` with `bytes` in one step: written beside it, flushed, given the target's
// permissions (executable), then renamed over it. Only ever given verified bytes.
Status install(std::string_view bytes, const std::filesystem::path& target);

// The plug-in; `settings` is the configuration's "updater" value. The running version is the
// App's; the install target is the running executable.
std::unique_ptr<Plugin> updater_plugin(const json::Value& settings);
// The same with a given network and install target (tests).
std::unique_ptr<Plugin> updater_plugin(const json::Value& settings, Network network,
                                       std::filesystem::path install_target);

}  // namespace ostrel::shell::updater
