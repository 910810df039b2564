/*
 * Reads the updater's plug-in settings and asks the configured endpoints, in order, whether a
 * release newer than the running one is offered for this build's platform. check refuses before
 * any network access unless every endpoint passes is_https and the public key decodes. A transport
 * failure or an unexpected status moves on to the next endpoint, while a 204 or the first 200 ends
 * the search. read_manifest turns a 200 body into a Release from the manifest's top-level members
 * and from the entry named by platform_key().
 */
#include "updates/manifest.h"

#include "updates/updater_signature.h"
#include "updates/versions.h"

namespace ostrel::updates {
namespace {

constexpr std::string_view kInsecureEndpoint = "The configured updater endpoint must use a secure protocol like `https`.";
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Absent and mistyped members read alike: {"notes": 5} and {} both give "".
std::string string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

Settings Settings::from_json(const json::Value& settings) {
  Settings out;
  if (const json::Value* endpoints = settings.find("endpoints"); endpoints != nullptr && endpoints->is_array()) {
    for (const json::Value& e : endpoints->items()) {
      // Blank entries are no endpoint at all (the configured check skips them too).
      if (e.is_string() && e.as_string().find_first_not_of(" \t\r\n") != std::string::npos) {
        out.endpoints.push_back(e.as_string());
      }
    }
  }
  out.pubkey = string_member(settings, "pubkey");
  // The default true stays unless the member is a real JSON boolean, so the string "false" leaves
  // the version check on.
  if (const json::Value* flag = settings.find("requireSignedVersion"); flag != nullptr && flag->is_bool()) {
    out.require_signed_version = flag->as_bool();
  }
  return out;
}

std::string_view platform_key() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#elif defined(_WIN32) && defined(_M_X64)
  return "windows-x86_64";
#else
  return "unknown";
#endif
}

Result<std::optional<Release>> read_manifest(std::string_view json_text, std::string_view current_version) {
  Result<json::Value> parsed = json::parse_text(json_text);
  if (!parsed) return fail("The update manifest is not valid JSON: " + parsed.error());
  const json::Value& manifest = *parsed;
  if (!manifest.is_object()) return fail("The update manifest is not a JSON object.");
  const json::Value* version = manifest.find("version");
  if (version == nullptr || !version->is_string()) return fail("The update manifest has no `version` text.");
  std::optional<int> order = compare_versions(version->as_string(), current_version);
  if (!order) return fail("The update manifest's version `" + version->as_string() + "` is not a semantic version.");
  // An equal or older version answers nothing before the platforms are read. So with current
  // "1.2.0", a manifest announcing "1.2.0" or "v1.1.9" needs no download entry.
  if (*order <= 0) return std::optional<Release>();

  const json::Value* platforms = manifest.find("platforms");
  const json::Value* entry = platforms != nullptr ? platforms->find(platform_key()) : nullptr;
  if (entry == nullptr || !entry->is_object()) {
    return fail("The update manifest offers no download for " + std::string(platform_key()) + ".");
  }
  Release release;
  release.version = version->as_string();
  release.notes = string_member(manifest, "notes");
  release.date = string_member(manifest, "pub_date");
  release.url = string_member(*entry, "url");
  release.signature = string_member(*entry, "signature");
  if (release.url.empty() || release.signature.empty()) {
    return fail("The update manifest's entry for " + std::string(platform_key()) + " needs a `url` and a `signature`.");
  }
  if (!is_https(release.url)) return fail(std::string(kInsecureDownload));
  return std::optional<Release>(std::move(release));
}

Result<std::optional<Release>> check(const Settings& settings, std::string_view current_version,
                                     std::chrono::milliseconds timeout, const Network& network) {
  if (settings.endpoints.empty()) return fail("No update endpoint is configured.");
  for (const std::string& endpoint : settings.endpoints) {
    if (!is_https(endpoint)) return fail(std::string(kInsecureEndpoint));
  }
  // A key that cannot be decoded could never verify an update: refuse before going out.
  if (Result<PublicKey> key = decode_public_key(settings.pubkey); !key) return key.failure();

  // Each failed endpoint overwrites this, so the failure returned after the loop describes only
  // the last endpoint tried. The list is non-empty here and every skip sets it, so it is never
  // left blank.
  std::string last_error;
  for (const std::string& endpoint : settings.endpoints) {
    Request request{endpoint, timeout, false, kMaxManifestBytes, nullptr};
    Result<Response> response = fetch(request, network);
    if (!response) {
      last_error = "Could not fetch the update manifest from " + endpoint + ": " + response.error();
      continue;
    }
    if (response->status == 204) return std::optional<Release>();  // nothing offered
    if (response->status != 200) {
      last_error = "The update endpoint " + endpoint + " answered with HTTP status " + std::to_string(response->status) + ".";
      continue;
    }
    // The first 200 decides: a body that fails to read is returned as a failure, not skipped in
    // favour of a later endpoint.
    return read_manifest(response->body, current_version);
  }
  return fail(last_error);
}

}  // namespace ostrel::updates
