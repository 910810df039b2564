#pragma once
// The clock text "hh:mm:ss" both ways: the page commands of the same names and the start times
// of chapter comments.

#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel::metadata {

// "h:m:s" or "m:s" to seconds. Parts are trimmed and read as decimal floating-point numbers
// (inf and nan accepted, so the result may be not finite). Fails with "Invalid hours format",
// "Invalid minutes format", "Invalid seconds format" (the first unreadable part decides) or
// "Timestamp must be in hh:mm:ss or mm:ss format" for any other count of parts.
Result<double> parse_time_string(std::string_view text);

// Seconds to "hh:mm:ss", rounded half away from zero; negative and not-a-number give
// "00:00:00", hours take as many digits as they need. Never fails.
std::string format_time_string(double seconds);

}  // namespace ostrel::metadata
