#pragma once
// Semantic versions, as the update manifest and the running program give them.

#include <optional>
#include <string_view>

namespace ostrel::updates {

// Semantic versions (an optional leading "v"; build metadata ignored): negative, zero or
// positive like a three-way comparison; nothing when either text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace ostrel::updates
