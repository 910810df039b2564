/*
 * Downloads an announced release through a paced fetch capped at 1 GiB, then answers its body only
 * after verify accepts it against the configured key.
 */
#include "updates/download.h"

#include "updates/updater_signature.h"

namespace ostrel::updates {
namespace {

constexpr std::size_t kMaxDownloadBytes = std::size_t{1} << 30;

}  // namespace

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
  // Finished is sent once a 200 answer arrived but before verification, so the page may see
  // Finished for a download that is then refused.
  if (events.finished) events.finished();
  if (Status verified = verify(release, response->body, settings); !verified) return verified.failure();
  return std::move(response->body);
}

}  // namespace ostrel::updates
