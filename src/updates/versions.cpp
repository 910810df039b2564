/*
 * Orders semantic version texts. parse_version splits each text into three numeric parts and a
 * list of pre-release identifiers. compare_versions compares the parts in order, then the
 * pre-release lists by precedence. If either text fails to parse, the whole answer is empty.
 */
#include "updates/versions.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::updates {
namespace {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // At most 19 digits always fit in 64 bits. Leading zeros are accepted, so "1.02.3" equals
  // "1.2.3".
  if (!all_digits(s) || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Cutting at '+' first keeps a hyphen in build metadata out of the pre-release: "1.0.0+build-7"
  // has no pre-release.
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
  // Everything after the first '-' is pre-release, with later hyphens kept inside identifiers:
  // "1.0.0-rc-1.2" gives "rc-1" and "2". A bare trailing "-" gives one empty identifier and is
  // refused.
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

int compare_identifiers(const std::string& a, const std::string& b) {
  std::optional<std::uint64_t> na = number(a), nb = number(b);
  // Numeric identifiers compare by value, so "10" sorts after "9"; identifiers over 19 digits fall
  // through to text order.
  if (na && nb) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
  if (na) return -1;  // numeric identifiers sort before alphanumeric ones
  if (nb) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  std::optional<Version> va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  auto three = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = three(va->major, vb->major)) return c;
  if (int c = three(va->minor, vb->minor)) return c;
  if (int c = three(va->patch, vb->patch)) return c;
  // A release sorts after its pre-releases.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
  }
  // With an equal common prefix the longer list sorts later: "alpha" comes before "alpha.1".
  return three(va->pre.size(), vb->pre.size());
}

}  // namespace ostrel::updates
