#pragma once
// HTTPS over libcurl, the updater's one way to the network: certificate checks always on,
// HTTPS only (also after a redirect), an answer held to a size limit, and a download held to
// a deadline and a progress floor. The only file that calls libcurl.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel::updates {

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

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// Whether `url` begins with "https://" (in any case) and names more than that.
bool is_https(std::string_view url);

struct Request {
  std::string url;
  std::optional<std::chrono::milliseconds> total_timeout;
  bool paced = false;  // held to the network's deadline and progress floor
  std::size_t max_bytes = 0;
  const DownloadEvents* events = nullptr;
};

struct Response {
  long status = 0;
  std::string body;
};

// Fetches `request.url`; an HTTP status other than 2xx is an answer too, not a failure.
Result<Response> fetch(const Request& request, const Network& network);

}  // namespace ostrel::updates
