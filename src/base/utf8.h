#pragma once
// UTF-8 checks and the lossy conversion every text shown to the user goes through.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence starting at s[i], or 0 when it is ill-formed; then
// `invalid` is the length of its maximal invalid subpart (what one U+FFFD replaces).
inline std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& invalid) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte: no overlongs, surrogates or values past U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    invalid = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k < length && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
  }
  if (k == length) return length;
  invalid = k;
  return 0;
}

inline bool is_valid(std::string_view s) {
  for (std::size_t i = 0, invalid = 0; i < s.size();) {
    const std::size_t n = sequence_length(s, i, invalid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `s` with each maximal invalid subpart replaced by U+FFFD.
inline std::string to_valid_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0, invalid = 0; i < s.size();) {
    const std::size_t n = sequence_length(s, i, invalid);
    if (n != 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += invalid;
    }
  }
  return out;
}

// Writes the UTF-8 form of a code point (at most four bytes) at `w` and returns the end.
inline char* write_code_point(char* w, char32_t c) {
  if (c < 0x80) {
    *w++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (c >> 18));
    *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return w;
}

inline void append_code_point(std::string& out, char32_t c) {
  char buf[4];
  out.append(buf, static_cast<std::size_t>(write_code_point(buf, c) - buf));
}

}  // namespace ostrel::utf8
