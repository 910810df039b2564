#pragma once
// Text helpers for the bytes that tags and boxes carry: lossy decoding to UTF-8, white-space
// trimming and upper-casing with Unicode's rules.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::metadata {

// UTF-8 with every invalid sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// UTF-16 code units to UTF-8, every unpaired surrogate replaced by U+FFFD.
std::string utf16_lossy(std::span<const std::uint16_t> units);

// Code units from byte pairs; an odd last byte is ignored.
std::vector<std::uint16_t> utf16be_units(std::span<const std::uint8_t> bytes);
std::vector<std::uint16_t> utf16le_units(std::span<const std::uint8_t> bytes);

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Full Unicode upper-case mapping ("ß" becomes "SS"); ASCII text takes a fast path.
std::string to_upper(std::string_view text);

}  // namespace ostrel::metadata
