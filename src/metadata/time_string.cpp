/*
 * Converts between clock text and seconds. Parsing trims the text, splits it on every colon and
 * accepts two or three parts. Each part goes through parse_number, which checks the grammar
 * itself, lets std::from_chars compute the value, and resolves an out-of-range result by the
 * position of the first significant digit. Formatting clamps to zero or more, rounds, saturates to
 * a 64-bit count and splits it into hours, minutes and seconds.
 */
#include "metadata/time_string.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "metadata/text.h"

namespace ostrel::metadata {
namespace {

// Only ASCII letters in `text` are folded, so `lower_word` must already be lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: digits with an optional point (one digit at least), then an optional
// exponent; or inf, infinity, nan in any case. Both after an optional sign. Correctly rounded;
// a magnitude past the double range becomes infinite, one below it zero.
std::optional<double> parse_number(std::string_view part) {
  std::string_view s = trim_white_space(part);
  bool negative = false;
  // The sign is taken off before the words are matched, so "-inf" works and from_chars never sees
  // a sign.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(s, "nan")) return sign * std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // A mantissa needs at least one digit: "." and "e5" are refused.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    const std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) {
      // Accumulation stops once the exponent passes a billion, which keeps the int64 from
      // overflowing on a long run of exponent digits. Later only the sign of power plus exponent
      // matters.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    // An exponent marker needs digits: "1e" is refused.
    if (i == exp_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  // Trailing characters are refused, as in "12s".
  if (i != s.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // The power of ten of the first significant digit decides between overflow and underflow.
    std::int64_t power = static_cast<std::int64_t>(int_digits) - 1;
    for (std::size_t k = 0; k < mantissa_end; ++k) {
      if (s[k] == '.') continue;
      if (s[k] != '0') break;
      --power;
    }
    value = power + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace

Result<double> parse_time_string(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // "1:02:03.5" splits into "1", "02" and "03.5". An empty text gives one part and fails on the
  // count.
  while (true) {
    const std::size_t colon = trimmed.find(':', start);
    if (colon == std::string_view::npos) {
      parts.push_back(trimmed.substr(start));
      break;
    }
    parts.push_back(trimmed.substr(start, colon - start));
    start = colon + 1;
  }
  if (parts.size() == 2) {
    const std::optional<double> minutes = parse_number(parts[0]);
    if (!minutes) return fail("Invalid minutes format");
    const std::optional<double> seconds = parse_number(parts[1]);
    if (!seconds) return fail("Invalid seconds format");
    return *minutes * 60.0 + *seconds;
  }
  if (parts.size() == 3) {
    const std::optional<double> hours = parse_number(parts[0]);
    if (!hours) return fail("Invalid hours format");
    const std::optional<double> minutes = parse_number(parts[1]);
    if (!minutes) return fail("Invalid minutes format");
    const std::optional<double> seconds = parse_number(parts[2]);
    if (!seconds) return fail("Invalid seconds format");
    // Parts are not checked for range or sign: "1:02:03.5" gives 120 + 3600 + 3.5 = 3723.5, and
    // "-1:30" gives -30.
    return (*minutes * 60.0 + *hours * 3600.0) + *seconds;
  }
  return fail("Timestamp must be in hh:mm:ss or mm:ss format");
}

std::string format_time_string(double seconds) {
  // NaN fails `seconds > 0` and becomes 0 along with negatives.
  const double x = seconds > 0 ? seconds : 0.0;
  const double rounded = std::round(x);
  // 2^64: every double at or above it saturates.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Converting a double at or above 2^64, or infinity, to uint64 would be undefined, so those
  // values saturate instead.
  const std::uint64_t total =
      rounded >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(rounded);
  // 48 bytes is enough for the 16-digit hours of the largest count. For example, 3723.5 rounds to
  // 3724 and gives "01:02:04".
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(total / 3600),
                static_cast<unsigned long long>((total % 3600) / 60), static_cast<unsigned long long>(total % 60));
  return buf;
}

}  // namespace ostrel::metadata
