#pragma once
// The download of an announced release: over HTTPS into memory, answered only once its
// signature holds.

#include <string>

#include "base/result.h"
#include "updates/https_fetch.h"
#include "updates/manifest.h"

namespace ostrel::updates {

// Downloads the release into memory (the address must be HTTPS) and verifies it; the bytes
// are answered only when the signature holds.
Result<std::string> download(const Release& release, const Settings& settings, const DownloadEvents& events,
                             const Network& network = {});

}  // namespace ostrel::updates
