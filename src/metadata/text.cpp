/*
 * Turns the bytes that tags carry into UTF-8 and works on UTF-8 text. UTF-8 input goes to
 * utf8::to_valid_lossy. UTF-16 input is first assembled into code units from byte pairs in either
 * byte order, then encoded one code point at a time. A local decoder lets the trimmer test code
 * points at both ends without copying. Upper-casing has a byte loop for ASCII and an ICU case map
 * for anything else, and the functions share no state.
 */
#include "metadata/text.h"

#include "base/utf8.h"

#include <algorithm>

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

namespace ostrel::metadata {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// These code points are exactly those with Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point that starts at text[i] in valid UTF-8 text.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  // The lead byte alone sets the length: 0xE2 gives 3, 0xC3 gives 2.
  length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the text yields U+FFFD with length 1, so a caller's loop
  // still advances.
  if (i + length > text.size()) {
    length = 1;
    return kReplacement;
  }
  // 0x7F >> length keeps the lead byte's payload bits. For E2 80 83: 0xE2 & 0x0F = 0x2, then (0x2
  // << 6) | 0x00 = 0x80, then (0x80 << 6) | 0x03 = 0x2003, an em space.
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
  return c;
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  return utf8::to_valid_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string utf16_lossy(std::span<const std::uint16_t> units) {
  // At most three bytes per unit (a pair of units makes four); written through a pointer, as
  // titles of crafted files can be megabytes long.
  std::string out(units.size() * 3, '\0');
  char* w = out.data();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      w = utf8::write_code_point(w, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      // Skips the low unit just consumed.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      w = utf8::write_code_point(w, kReplacement);
    } else {
      w = utf8::write_code_point(w, u);
    }
  }
  // Shrinks the three-per-unit buffer to the bytes actually written.
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

std::vector<std::uint16_t> utf16be_units(std::span<const std::uint8_t> bytes) {
  // Integer division drops an odd trailing byte.
  std::vector<std::uint16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  return units;
}

std::vector<std::uint16_t> utf16le_units(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return units;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_upper(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return std::string(text);
  // On overflow ICU still returns the length it needs; the second call uses exactly that size.
  std::string out(text.size() * 3 + 4, '\0');
  int32_t length = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(length), '\0');
    length = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                  static_cast<int32_t>(text.size()), &status);
  }
  ucasemap_close(map);
  // On any ICU failure the input is returned unchanged.
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace ostrel::metadata
