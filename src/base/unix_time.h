#pragma once

#include <chrono>

namespace ostrel {

// Whole seconds since 1970 by the system clock; 0 for a clock set earlier.
inline long long unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace ostrel
