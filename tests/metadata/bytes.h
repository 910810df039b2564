#pragma once
// Building byte images of boxes and frames in a test, so each case shows the layout it checks.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace ostrel::metadata::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
inline Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
inline Bytes be64(std::uint64_t v) {
  Bytes hi = be32(static_cast<std::uint32_t>(v >> 32));
  const Bytes lo = be32(static_cast<std::uint32_t>(v));
  hi.insert(hi.end(), lo.begin(), lo.end());
  return hi;
}
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }
// An MP4 box with a 32-bit size.
inline Bytes box(std::string_view type, const Bytes& payload) {
  return cat({be32(static_cast<std::uint32_t>(8 + payload.size())), text(type), payload});
}

}  // namespace ostrel::metadata::testing
