#include "media/frame_sync.h"

namespace ostrel::media {

std::optional<FrameHeader> confirmed_header(BlockReader& in, FrameFormat format, std::uint64_t pos, std::uint64_t end) {
  const std::size_t n = header_bytes(format);
  const std::uint8_t* p = in.at(pos, n);
  if (p == nullptr) return std::nullopt;
  const std::optional<FrameHeader> h = parse_frame_header(format, p);
  if (!h || pos + h->size > end) return std::nullopt;
  if (pos + h->size == end) return h;
  const std::uint8_t* q = in.at(pos + h->size, n);
  if (q == nullptr) return std::nullopt;
  const std::optional<FrameHeader> next = parse_frame_header(format, q);
  if (!next || next->kind != h->kind) return std::nullopt;
  return h;
}

std::optional<std::uint64_t> resync(BlockReader& in, FrameFormat format, std::uint64_t from, std::uint64_t limit,
                                    std::uint64_t end, bool* zeros) {
  if (zeros != nullptr) *zeros = true;
  for (std::uint64_t pos = from; pos < limit && pos + header_bytes(format) <= end; ++pos) {
    const std::uint8_t* p = in.at(pos, 1);
    if (p == nullptr) return std::nullopt;
    if (*p != 0xFF && *p != 0 && zeros != nullptr) *zeros = false;
    if (*p == 'I') {
      const std::uint8_t* tag = in.at(pos, 10);
      if (const std::uint64_t size = tag != nullptr ? id3v2_tag_size(tag) : 0; size > 0) {
        pos += size - 1;
        limit += size;
      }
    } else if (*p == 0xFF) {
      // Junk of 0xFF runs looks like a sync at every byte; its bit rate index is then 15, which
      // no frame has, and the byte after tells so before a header is parsed.
      const std::uint8_t* q = format == FrameFormat::Mp3 ? in.at(pos, 3) : nullptr;
      if ((q == nullptr || (q[2] & 0xF0) != 0xF0) && confirmed_header(in, format, pos, end)) return pos;
      if (zeros != nullptr) *zeros = false;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::media
