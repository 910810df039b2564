/*
 * Performs one libcurl transfer per fetch call, held to HTTPS including redirects, with the body
 * collected in memory up to request.max_bytes. A Transfer record on fetch's stack is handed to two
 * callbacks. on_body appends data, enforces the size cap and batches progress events; on_progress,
 * on paced requests only, ends the transfer on the network's deadline or progress floor. After the
 * transfer, the flags these callbacks set are turned into messages before curl's own error is
 * looked at, so the limit that stopped the transfer is the one reported.
 */
#include "updates/https_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace ostrel::updates {
namespace {

// The slowest download accepted, on average over a progress window.
constexpr double kMinDownloadBytesPerSecond = 1024;
// A shorter total timeout lowers this further in fetch.
constexpr long kConnectTimeoutMs = 30000;
constexpr long kMaxRedirects = 5;
// Progress events are gathered so a fast download does not flood the page.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

// curl_global_init must run before any handle is made; call_once keeps concurrent first fetches
// from running it twice.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "30 minutes", "30 seconds" or "250 milliseconds".
std::string span_text(std::chrono::milliseconds span) {
  const auto count = span.count();
  // Picks the largest unit that divides the span exactly: 60000 gives 1 minute, 90000 gives 90
  // seconds, 1500 gives 1500 milliseconds.
  if (count >= 60000 && count % 60000 == 0) return std::to_string(count / 60000) + (count == 60000 ? " minute" : " minutes");
  if (count >= 1000 && count % 1000 == 0) return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
  return std::to_string(count) + " milliseconds";
}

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
  // Body bytes received but not yet sent as a progress event.
  std::uint64_t unreported = 0;
  std::chrono::steady_clock::time_point last_report;

  // Sends the pending count at most once per 50 ms unless forced; nothing is sent while no bytes
  // are pending.
  void report(bool force) {
    if (request->events == nullptr || unreported == 0) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_report < kProgressInterval) return;
    if (request->events->progress) request->events->progress(unreported);
    unreported = 0;
    last_report = now;
  }
  // Sends started at most once, with the declared length, or nothing when curl reports -1 for an
  // unknown length.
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
  // The paced limits read the network's clock so a test can move time, while progress batching
  // always uses the steady clock.
  Clock::time_point now() const { return network->clock ? network->clock() : Clock::now(); }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Only 2xx bodies produce events, so an error page is kept in the response but never reported as
  // progress.
  const bool success = status >= 200 && status < 300;
  // A chunk that would push the body past max_bytes (1073741824 for a download) is refused whole;
  // returning fewer bytes than given makes curl stop the transfer.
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
  // The rate is judged only once a whole window has passed: with 30-second windows a window must
  // bring at least 30720 bytes, and a new window then starts from this moment and count.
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

}  // namespace

bool is_https(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  if (url.size() <= kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kPrefix[i]) return false;
  }
  return true;
}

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
  // Keeps libcurl from using signals for its timeouts, since fetch runs on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Ostrel updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // A declared length over the limit is refused before any of the body arrives.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  long connect_ms = kConnectTimeoutMs;
  if (request.total_timeout) {
    // A zero or negative timeout is raised to 1 ms; a 5000 ms total also lowers the connect
    // timeout to min(30000, 5000) = 5000.
    const long total = static_cast<long>(std::max<std::int64_t>(1, request.total_timeout->count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total);
    connect_ms = std::min(connect_ms, total);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  // Only paced requests start the deadline clock here and install the progress callback.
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
  // The callbacks' flags come before the curl code, which then only says that a callback aborted
  // the transfer.
  if (transfer.exceeded == Transfer::Limit::deadline) {
    return fail("the download took longer than " + span_text(network.deadline));
  }
  if (transfer.exceeded == Transfer::Limit::progress) {
    return fail("the download stayed below 1 KiB/s over " + span_text(network.progress_window));
  }
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail("the answer is larger than " + std::to_string(request.max_bytes) + " bytes");
  }
  if (code != CURLE_OK) return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // Events fire only for 2xx answers; forcing the report sends any bytes the 50 ms batching held
  // back.
  if (response.status >= 200 && response.status < 300) {
    transfer.start();  // an empty body still starts and ends
    transfer.report(true);
  }
  return response;
}

}  // namespace ostrel::updates
