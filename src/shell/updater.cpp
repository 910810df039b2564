/*
 * Checks HTTPS endpoints for a newer release, downloads it, verifies its signature and swaps it in
 * for the running executable, and offers these steps to pages as the "updater" plug-in. check
 * tries each endpoint in turn and turns the first 200 answer into a Release through read_manifest.
 * download fetches the file through the same curl-based fetch, bounded by size, deadline and
 * progress limits, and returns the bytes only after verify accepts them. install writes those
 * bytes beside the target and renames them over it. UpdaterPlugin keeps the last release found
 * under a numbered rid, in a state shared with its worker tasks, so download and install must name
 * the rid of the latest check, and only one of them runs at a time.
 */
#include "shell/updater.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

#include "json/record.h"
#include "json/writer.h"
#include "platform/platform.h"
#include "shell/process.h"
#include "shell/updater_signature.h"

namespace ostrel::shell::updater {
namespace {

constexpr std::string_view kInsecureEndpoint = "The configured updater endpoint must use a secure protocol like `https`.";
constexpr std::string_view kInsecureDownload = "The update's download address must use a secure protocol like `https`.";
constexpr std::string_view kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";
constexpr std::string_view kDownloadEvent = "updater:download";
// These limits are 1 MiB for a manifest and 1 GiB for a download. They bound both the body held in
// memory and the length a server may declare.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxDownloadBytes = std::size_t{1} << 30;
// The slowest download accepted, on average over a progress window.
constexpr double kMinDownloadBytesPerSecond = 1024;
constexpr long kConnectTimeoutMs = 30000;
constexpr long kMaxRedirects = 5;
// Progress events are gathered so a fast download does not flood the page.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

std::string mismatched_version(std::string_view signed_for, std::string_view announced) {
  return "The update was signed for version " + std::string(signed_for) + " but the update endpoint announced version " +
         std::string(announced) + ". The endpoint response may have been tampered with to force installing a different release.";
}

bool is_https(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  if (url.size() <= kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kPrefix[i]) return false;
  }
  return true;
}

// ---- versions ----------------------------------------------------------------------------

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// At most 19 digits are accepted, so the value always fits in 64 bits. Leading zeros are allowed:
// "007" reads as 7.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

// Empty parts are kept, and at least one part is always returned: "1..2" gives "1", "" and "2",
// and "" gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Accepts an optional leading v, three dot-separated numbers, and an optional pre-release after
// the first '-'. For example, "v1.2.3-rc.1+build.5" gives 1.2.3 with identifiers "rc" and "1". A
// trailing '-' or an empty identifier, as in "1.2.3-rc..1", fails.
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));  // build metadata plays no part
  std::string_view core = text.substr(0, text.find('-'));
  std::vector<std::string_view> numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  Version v;
  std::optional<std::uint64_t> parts[3] = {number(numbers[0]), number(numbers[1]), number(numbers[2])};
  if (!parts[0] || !parts[1] || !parts[2]) return std::nullopt;
  v.major = *parts[0];
  v.minor = *parts[1];
  v.patch = *parts[2];
  // core is shorter than text only when a '-' was found, so core.size() + 1 skips that hyphen.
  if (core.size() < text.size()) {
    for (std::string_view id : split(text.substr(core.size() + 1), '.')) {
      bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
      });
      if (!ok) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

// Two numeric identifiers compare by value, so "2" comes before "10". A numeric one comes before a
// non-numeric one, so "alpha" sorts after "1". Two non-numeric ones compare byte by byte.
int compare_identifiers(const std::string& a, const std::string& b) {
  std::optional<std::uint64_t> na = number(a), nb = number(b);
  if (na && nb) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
  if (na) return -1;  // numeric identifiers sort before alphanumeric ones
  if (nb) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// ---- HTTPS -------------------------------------------------------------------------------

void init_curl_once() {
  // curl_global_init is not thread-safe and fetch runs on worker threads, so it is done once for
  // the whole process.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// max_bytes bounds the body, and paced turns on on_progress. events, when set, receives start and
// progress reports, but only for 2xx answers.
struct Request {
  std::string url;
  std::optional<std::chrono::milliseconds> total_timeout;
  bool paced = false;  // held to the network's deadline and progress floor
  std::size_t max_bytes = 0;
  const DownloadEvents* events = nullptr;
};

// "30 minutes", "30 seconds" or "250 milliseconds".
std::string span_text(std::chrono::milliseconds span) {
  const auto count = span.count();
  if (count >= 60000 && count % 60000 == 0) return std::to_string(count / 60000) + (count == 60000 ? " minute" : " minutes");
  if (count >= 1000 && count % 1000 == 0) return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
  return std::to_string(count) + " milliseconds";
}

struct Response {
  long status = 0;
  std::string body;
};

// Ties one curl transfer to its request, network settings and response for the callbacks, which
// get it through their user pointer. It lives on fetch's stack while curl_easy_perform runs.
struct Transfer {
  using Clock = std::chrono::steady_clock;
  enum class Limit { none, deadline, progress };

  CURL* curl = nullptr;
  const Request* request = nullptr;
  const Network* network = nullptr;
  Response* response = nullptr;
  bool started = false;
  bool too_large = false;
  Limit exceeded = Limit::none;
  Clock::time_point began;
  Clock::time_point window_began;  // the progress window under way
  curl_off_t window_received = 0;  // what had arrived when it began
  // Bytes received since the last progress event was sent.
  std::uint64_t unreported = 0;
  std::chrono::steady_clock::time_point last_report;

  // Without force, an event goes out at most once per kProgressInterval. For example, 16 KiB
  // chunks arriving every 10 ms are gathered into one event of about 80 KiB every 50 ms.
  void report(bool force) {
    if (request->events == nullptr || unreported == 0) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_report < kProgressInterval) return;
    if (request->events->progress) request->events->progress(unreported);
    unreported = 0;
    last_report = now;
  }
  // Runs once: at the first successful body chunk, or at the end for an empty body. By then the
  // headers, and with them the declared length, are known; a length of -1 from curl becomes null.
  void start() {
    if (started) return;
    started = true;
    last_report = std::chrono::steady_clock::now();
    if (request->events == nullptr || !request->events->started) return;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    request->events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                         : std::nullopt);
  }
  // When network->clock is set, it replaces the steady clock for the deadline and progress checks.
  Clock::time_point now() const { return network->clock ? network->clock() : Clock::now(); }
};

// The size check runs for every status, so an error page is bounded too. Only 2xx bodies count as
// progress, so a failing answer sends no events.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  const bool success = status >= 200 && status < 300;
  // Returning fewer bytes than were given makes curl abort with a write error; too_large lets
  // fetch tell this case apart from others.
  if (t->response->body.size() + n > t->request->max_bytes) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->response->body.append(data, n);
  if (success) {
    t->start();
    t->unreported += n;
    t->report(false);
  }
  return n;
}

// Ends a transfer past its deadline, or one that stayed below the progress floor over a whole
// window: a server that sends a byte now and then would otherwise keep it alive for ever.
int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = t->now();
  if (now - t->began > t->network->deadline) {
    t->exceeded = Transfer::Limit::deadline;
    return 1;
  }
  // A window is judged only once it has fully passed. The floor scales with the window's real
  // length: a 30-second window needs 30720 bytes. When a window passes the test, a new one starts
  // here.
  const auto window = now - t->window_began;
  if (window < t->network->progress_window) return 0;
  const double seconds = std::chrono::duration<double>(window).count();
  if (static_cast<double>(now_received - t->window_received) < kMinDownloadBytesPerSecond * seconds) {
    t->exceeded = Transfer::Limit::progress;
    return 1;
  }
  t->window_began = now;
  t->window_received = now_received;
  return 0;
}

// Performs one blocking HTTPS request and follows at most kMaxRedirects redirects. Each limit ends
// the transfer with its own message. A non-2xx status still comes back as a Response, for the
// caller to judge.
Result<Response> fetch(const Request& request, const Network& network) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("the network library could not be started");
  Response response;
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.request = &request;
  transfer.network = &network;
  transfer.response = &response;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // HTTPS only, also after a redirect. Certificate and host checks stay at curl's defaults (on).
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // curl then uses no signals for its timeouts, which is needed when it runs on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Ostrel updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // A declared length over the limit is refused before any of the body arrives.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  long connect_ms = kConnectTimeoutMs;
  if (request.total_timeout) {
    // curl reads a timeout of 0 as no limit, so the total is raised to at least 1 ms. The connect
    // timeout is then capped at that total.
    const long total = static_cast<long>(std::max<std::int64_t>(1, request.total_timeout->count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total);
    connect_ms = std::min(connect_ms, total);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  // Only paced requests run on_progress; the manifest check relies on the total timeout instead.
  if (request.paced) {
    transfer.began = transfer.window_began = transfer.now();
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  }
  if (!network.ca_file.empty()) {
    // Only this authority is trusted then, not the system's as well.
    curl_easy_setopt(c, CURLOPT_CAINFO, network.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  CURLcode code = curl_easy_perform(c);
  // These flags are read before the code, because an abort from a callback reports only curl's
  // generic abort code.
  if (transfer.exceeded == Transfer::Limit::deadline) {
    return fail("the download took longer than " + span_text(network.deadline));
  }
  if (transfer.exceeded == Transfer::Limit::progress) {
    return fail("the download stayed below 1 KiB/s over " + span_text(network.progress_window));
  }
  // too_large covers bodies that had no declared length and grew past the limit in on_body.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail("the answer is larger than " + std::to_string(request.max_bytes) + " bytes");
  }
  if (code != CURLE_OK) return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // For an empty 2xx body, on_body never ran, so start sends the Started event here. The forced
  // report then flushes whatever bytes are still unreported.
  if (response.status >= 200 && response.status < 300) {
    transfer.start();  // an empty body still starts and ends
    transfer.report(true);
  }
  return response;
}

// A missing member, or one that is not a string, reads as empty text.
std::string string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

// ---- public ------------------------------------------------------------------------------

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
  // If the flag is absent or not a boolean, the default from Settings stays.
  if (const json::Value* flag = settings.find("requireSignedVersion"); flag != nullptr && flag->is_bool()) {
    out.require_signed_version = flag->as_bool();
  }
  return out;
}

// Names the manifest's platforms key for the build target. Any other target gets "unknown", which
// a manifest would have to list for an update to be found.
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

// Returns -1, 0 or 1, or nothing when either side is not a version. Build metadata is ignored, so
// "1.0.0+a" equals "1.0.0".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  std::optional<Version> va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  auto three = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = three(va->major, vb->major)) return c;
  if (int c = three(va->minor, vb->minor)) return c;
  if (int c = three(va->patch, vb->patch)) return c;
  // A release sorts after its pre-releases.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
  // Identifiers compare pair by pair. When all shared ones match, the shorter list sorts first, so
  // "1.0.0-alpha" comes before "1.0.0-alpha.1".
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
  }
  return three(va->pre.size(), vb->pre.size());
}

// An empty optional means nothing newer is offered. A manifest version equal to or below the
// current one stops here, before the platform entry is read, so such a manifest needs no entry for
// this platform.
Result<std::optional<Release>> read_manifest(std::string_view json_text, std::string_view current_version) {
  Result<json::Value> parsed = json::parse_text(json_text);
  if (!parsed) return fail("The update manifest is not valid JSON: " + parsed.error());
  const json::Value& manifest = *parsed;
  if (!manifest.is_object()) return fail("The update manifest is not a JSON object.");
  const json::Value* version = manifest.find("version");
  if (version == nullptr || !version->is_string()) return fail("The update manifest has no `version` text.");
  std::optional<int> order = compare_versions(version->as_string(), current_version);
  if (!order) return fail("The update manifest's version `" + version->as_string() + "` is not a semantic version.");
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
  // This check makes sure no Release taken from a manifest carries a plain-HTTP address; download
  // checks the address again itself.
  if (!is_https(release.url)) return fail(std::string(kInsecureDownload));
  return std::optional<Release>(std::move(release));
}

// Every endpoint is vetted before any request. Endpoints are tried in order: a failed request, or
// a status other than 200 and 204, moves on to the next one. A 204 ends with no update. The first
// 200 decides, even when its manifest cannot be read. If every endpoint fails, only the last
// failure is reported.
Result<std::optional<Release>> check(const Settings& settings, std::string_view current_version,
                                     std::chrono::milliseconds timeout, const Network& network) {
  if (settings.endpoints.empty()) return fail("No update endpoint is configured.");
  for (const std::string& endpoint : settings.endpoints) {
    if (!is_https(endpoint)) return fail(std::string(kInsecureEndpoint));
  }
  // A key that cannot be decoded could never verify an update: refuse before going out.
  if (Result<PublicKey> key = decode_public_key(settings.pubkey); !key) return key.failure();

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
    return read_manifest(response->body, current_version);
  }
  return fail(last_error);
}

Status verify(const Release& release, std::string_view bytes, const Settings& settings) {
  Result<PublicKey> key = decode_public_key(settings.pubkey);
  if (!key) return key.failure();
  Result<std::string> comment = verify_minisign(*key, release.signature, bytes);
  if (!comment) return comment.failure();
  // Here the trusted comment must name exactly the manifest's version. Otherwise a manifest could
  // pair a correctly signed file with a different version number.
  if (settings.require_signed_version) {
    const std::string signed_for = signed_version(*comment);
    if (signed_for.empty()) return fail(std::string(kUnsignedVersion));
    if (signed_for != release.version) return fail(mismatched_version(signed_for, release.version));
  }
  return {};
}

// No total timeout is set; the network deadline and the progress floor bound the transfer instead.
// The Finished event goes out before verification, so a signature failure can follow it. Only
// verified bytes are returned.
Result<std::string> download(const Release& release, const Settings& settings, const DownloadEvents& events,
                             const Network& network) {
  if (!is_https(release.url)) return fail(std::string(kInsecureDownload));
  Request request{release.url, std::nullopt, true, kMaxDownloadBytes, &events};
  Result<Response> response = fetch(request, network);
  if (!response) return fail("Could not download the update from " + release.url + ": " + response.error());
  if (response->status != 200) {
    return fail("The download address " + release.url + " answered with HTTP status " +
                std::to_string(response->status) + ".");
  }
  if (events.finished) events.finished();
  if (Status verified = verify(release, response->body, settings); !verified) return verified.failure();
  return std::move(response->body);
}

Status install(std::string_view bytes, const std::filesystem::path& target) {
  std::error_code ec;
  // Reading the target first fails early when it is missing, and it also yields the permissions
  // the new file takes.
  const std::filesystem::file_status status = std::filesystem::status(target, ec);
  if (ec) return fail("Could not install the update at " + platform::display_path(target) + ": " + platform::error_text(ec));
  std::filesystem::path created;
  // The new file is written in the target's own folder, under a hidden name, so the final rename
  // stays within one folder. The target is untouched until that rename.
  const std::string prefix = "." + target.filename().string() + ".update-";
  ec = platform::write_new_file_durably(target.parent_path(), prefix, bytes, created);
  // give_up captures ec by reference, so it reports the error of whichever step failed last. It
  // also removes the partly built file.
  auto give_up = [&](std::string_view step) {
    if (!created.empty()) (void)platform::remove_file(created);
    return fail("Could not install the update at " + platform::display_path(target) + " (" + std::string(step) +
                "): " + platform::error_text(ec));
  };
  if (ec) return give_up("writing it");
  // The new file takes the running executable's permissions only now, after it is complete.
  std::filesystem::permissions(created, status.permissions(), std::filesystem::perm_options::replace, ec);
  if (ec) return give_up("setting its permissions");
  ec = platform::rename_replacing(created, target);
  if (ec) return give_up("replacing the program");
  // Until the folder is flushed, a power loss could bring back the old program, or none.
  ec = platform::flush_folder(target.parent_path());
  // Nothing is removed here, because the rename has already put the new program in place.
  if (ec) {
    return fail("Could not install the update at " + platform::display_path(target) + " (flushing its folder): " +
                platform::error_text(ec));
  }
  return {};
}

// ---- the plug-in --------------------------------------------------------------------------

namespace {

constexpr std::chrono::milliseconds kDefaultCheckTimeout{30000};

// What the last check found, and its verified bytes once downloaded. Shared with the workers.
// The bytes are shared, never copied: a download near the size limit is held once.
struct UpdaterState {
  std::mutex mutex;
  // Each check that finds a release takes the next number, so a page still holding the rid of an
  // earlier check is refused.
  std::uint64_t next_rid = 1;
  std::uint64_t rid = 0;  // 0: nothing found
  Release release;
  std::shared_ptr<const std::string> verified;
  bool busy = false;  // a download or an install is running
};

// Produces, for example,
// {"rid":1,"version":"1.2.0","currentVersion":"1.1.0","body":"...","date":null}. date is null when
// the manifest gave no pub_date.
std::string release_json(std::uint64_t rid, const Release& release, std::string_view current_version) {
  json::Writer w;
  w.begin_object();
  w.key("rid");
  w.integer(rid);
  w.key("version");
  w.string(release.version);
  w.key("currentVersion");
  w.string(current_version);
  w.key("body");
  w.string(release.notes);
  w.key("date");
  if (release.date.empty()) {
    w.null();
  } else {
    w.string(release.date);
  }
  w.end_object();
  return w.take();
}

class UpdaterPlugin final : public Plugin {
 public:
  UpdaterPlugin(Settings settings, Network network, std::optional<std::filesystem::path> target)
      : settings_(std::move(settings)), network_(std::move(network)), target_(std::move(target)) {}

  std::string_view name() const override { return "updater"; }

  // "check" always returns true. "download" sets only fetch, "install" only put, and
  // "download_and_install" both; any other command returns false. The rid must be an unsigned JSON
  // integer and must belong to the latest check. busy is set under the same lock as these tests,
  // so two commands cannot both start, and the worker clears it whatever run returns.
  bool handle(std::string_view command, CommandCall call) override {
    if (command == "check") return check_command(call), true;
    const bool fetch = command == "download" || command == "download_and_install";
    const bool put = command == "install" || command == "download_and_install";
    if (!fetch && !put) return false;
    const CommandResolver& resolver = call.resolver();
    Result<const json::Value*> rid = call.arg("rid");
    if (!rid) return resolver.reject(invalid_args_text(call.name(), "rid", rid.error())), true;
    if ((*rid)->type() != json::Type::Unsigned) {
      return resolver.reject(invalid_args_text(call.name(), "rid", json::invalid_type(**rid, "u64").message)), true;
    }
    const std::uint64_t id = (*rid)->as_unsigned();
    {
      std::lock_guard lock(state_->mutex);
      if (state_->rid == 0 || state_->rid != id) {
        return resolver.reject("This update is no longer available; check for updates again."), true;
      }
      // A plain install needs bytes that an earlier download already verified.
      if (!fetch && !state_->verified) return resolver.reject("This update has not been downloaded yet."), true;
      if (state_->busy) return resolver.reject("An update is already being downloaded or installed."), true;
      state_->busy = true;
    }
    App& app = call.app();
    call.app().spawn_command(resolver, [this, &app, id, fetch, put]() -> Result<std::string> {
      Status done = run(app, id, fetch, put);
      std::lock_guard lock(state_->mutex);
      state_->busy = false;
      if (!done) return done.failure();
      return std::string("null");
    });
    return true;
  }

 private:
  // A timeout that is absent or null means 30 seconds. A positive number is taken in milliseconds,
  // truncated and capped at one day, so 0.5 becomes 0 ms, which fetch then raises to 1 ms.
  void check_command(CommandCall& call) {
    const CommandResolver& resolver = call.resolver();
    std::chrono::milliseconds timeout = kDefaultCheckTimeout;
    Result<const json::Value*> given = call.arg("timeout", true);
    if (given && *given != nullptr && !(*given)->is_null()) {
      if (!(*given)->is_number() || (*given)->as_double() <= 0) {
        resolver.reject(invalid_args_text(call.name(), "timeout", json::invalid_type(**given, "u64").message));
        return;
      }
      timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min((*given)->as_double(), 86400000.0)));
    }
    const std::string current = call.app().context().version;
    // The network check runs outside the lock; the lock is taken only to record what was found.
    call.app().spawn_command(resolver, [this, current, timeout]() -> Result<std::string> {
      Result<std::optional<Release>> found = updater::check(settings_, current, timeout, network_);
      if (!found) return found.failure();
      if (!*found) return std::string("null");
      std::lock_guard lock(state_->mutex);
      // The update being installed stays the one the page follows.
      if (state_->busy) return release_json(state_->rid, state_->release, current);
      // A new find replaces the release and drops any verified bytes, because those belonged to
      // the previous rid.
      state_->rid = state_->next_rid++;
      state_->release = std::move(**found);
      state_->verified.reset();
      return release_json(state_->rid, state_->release, current);
    });
  }

  // Copies the release and bytes under the lock, then works without it. Because busy keeps check
  // from replacing them meanwhile, bytes is always set when put comes without fetch.
  Status run(App& app, std::uint64_t rid, bool fetch, bool put) {
    Release release;
    std::shared_ptr<const std::string> bytes;
    {
      std::lock_guard lock(state_->mutex);
      release = state_->release;
      bytes = state_->verified;
    }
    if (fetch) {
      Result<std::string> got = download(release, settings_, progress_events(app, rid), network_);
      if (!got) return got.failure();
      bytes = std::make_shared<const std::string>(std::move(got.value()));
      // A plain download stores the verified bytes for a later install of the same rid.
      if (!put) {
        std::lock_guard lock(state_->mutex);
        state_->verified = bytes;
        return {};
      }
    }
    std::filesystem::path target;
    // target_ is set only by the overload that names an install target; otherwise the running
    // executable is replaced.
    if (target_) {
      target = *target_;
    } else {
      Result<std::filesystem::path> exe = current_executable();
      if (!exe) return fail("Could not find the running program to replace: " + exe.error());
      target = *exe;
    }
    Status installed = install(*bytes, target);
    // After a successful install the bytes are dropped, so installing again needs a new download,
    // even though the rid stays valid.
    if (installed) {
      std::lock_guard lock(state_->mutex);
      state_->verified.reset();
    }
    return installed;
  }

  // Each event goes out on kDownloadEvent as {"rid":N,"event":...,"data":...}, where event is
  // Started, Progress or Finished. A failed emit is ignored.
  static DownloadEvents progress_events(App& app, std::uint64_t rid) {
    auto send = [&app, rid](std::string_view event, std::string data) {
      std::string payload = "{\"rid\":" + std::to_string(rid) + ",\"event\":" + json::quote(event) +
                            ",\"data\":" + data + "}";
      (void)app.emit(kDownloadEvent, payload);
    };
    DownloadEvents events;
    events.started = [send](std::optional<std::uint64_t> length) {
      send("Started", "{\"contentLength\":" + (length ? std::to_string(*length) : std::string("null")) + "}");
    };
    events.progress = [send](std::uint64_t chunk) {
      send("Progress", "{\"chunkLength\":" + std::to_string(chunk) + "}");
    };
    events.finished = [send] { send("Finished", "null"); };
    return events;
  }

  const Settings settings_;
  const Network network_;
  const std::optional<std::filesystem::path> target_;
  std::shared_ptr<UpdaterState> state_ = std::make_shared<UpdaterState>();
};

}  // namespace

// Uses default network settings and replaces the running executable when installing.
std::unique_ptr<Plugin> updater_plugin(const json::Value& settings) {
  return std::make_unique<UpdaterPlugin>(Settings::from_json(settings), Network{}, std::nullopt);
}

// Takes the given network settings and installs to install_target instead of the running
// executable.
std::unique_ptr<Plugin> updater_plugin(const json::Value& settings, Network network,
                                       std::filesystem::path install_target) {
  return std::make_unique<UpdaterPlugin>(Settings::from_json(settings), std::move(network), std::move(install_target));
}

}  // namespace ostrel::shell::updater
