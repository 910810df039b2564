#pragma once
// The update manifest: where it is fetched from (the plug-in settings), what it announces and
// the check that fetches and reads it. The download and the install are in download.h and
// install.h, the signature check in updater_signature.h.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "updates/https_fetch.h"

namespace ostrel::updates {

// The plug-in settings "updater": endpoints, pubkey (Base64 of a minisign public-key file),
// requireSignedVersion. Missing or mistyped members read as empty (or true for the flag).
struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;

  static Settings from_json(const json::Value& settings);
};

// The newer release a manifest announced, for this platform.
struct Release {
  std::string version;
  std::string notes;  // may be empty
  std::string date;   // may be empty
  std::string url;
  std::string signature;  // Base64 of the .minisig file
};

// The refusal of a release whose download address is not HTTPS.
inline constexpr std::string_view kInsecureDownload =
    "The update's download address must use a secure protocol like `https`.";

// The manifest's name for this platform, such as "linux-x86_64".
std::string_view platform_key();

// Reads a manifest; nothing when its version is not newer than `current_version`.
Result<std::optional<Release>> read_manifest(std::string_view json_text, std::string_view current_version);

// Fetches the manifest from the endpoints in order (each must be HTTPS) within `timeout`.
Result<std::optional<Release>> check(const Settings& settings, std::string_view current_version,
                                     std::chrono::milliseconds timeout, const Network& network = {});

}  // namespace ostrel::updates
