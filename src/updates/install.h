#pragma once
// The install: a verified release replaces the running program in one step.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace ostrel::updates {

// Replaces `target` with `bytes` in one step: written beside it, flushed, given the target's
// permissions (executable), then renamed over it. Only ever given verified bytes.
Status install(std::string_view bytes, const std::filesystem::path& target);

}  // namespace ostrel::updates
