#pragma once
// The box structure of MP4 files (M4B, M4A): random access to a file's bytes, the split of a byte
// range into boxes, and the top-level walk that loads the movie box or finds the file cut off.
// Nothing is reported: a fault ends the walk or gives nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/byte_stream.h"

namespace ostrel::metadata {

using ByteView = std::span<const std::uint8_t>;
using FourCC = std::array<char, 4>;

// Largest movie-box payload loaded.
inline constexpr std::uint64_t MAX_MOOV_SIZE = 268'435'456;

struct Mp4Box {
  ByteView payload;  // a view into the split buffer
  FourCC box_type;
};

// Random access to the bytes of a file or a buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to out.size() bytes at `offset`: the count read (fewer only at the end), or
  // nothing when the source cannot be read there.
  virtual std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  ByteView bytes_;
};

// A file opened for one call; small reads at increasing offsets come from a read-ahead block.
// Absent when the file cannot be opened or its size read.
std::unique_ptr<ByteSource> open_file_source(const std::string& path);
// The same over a stream already open, which must outlive the source; it reads at its own
// offsets, so the stream may be read by others in between.
std::unique_ptr<ByteSource> stream_source(media::ByteStream& stream);

// Reads exactly out.size() bytes.
bool read_exact(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out);

// True when bytes 4 to 7 of the file are "ftyp".
bool is_mp4_file(const std::string& path);
// The same of a stream already open; only those 8 bytes are read.
bool is_mp4_file(media::ByteStream& stream);

// The box at `pos` in the range, moving `pos` past it; absent at the end or at a box whose size
// is bad.
std::optional<Mp4Box> next_box(ByteView range, std::size_t& pos);
// The boxes of a byte range in order; a box with a bad size ends the split, keeping the ones before.
std::vector<Mp4Box> parse_boxes(ByteView range);
// Payload of the first box of `type` in the range.
std::optional<ByteView> find_child_box(ByteView range, std::string_view type);

// The payload of the top-level "moov" box, or absent when there is none, it passes the file's
// end or it is larger than MAX_MOOV_SIZE.
std::optional<std::vector<std::uint8_t>> read_movie_box(ByteSource& source);

// True when a top-level box runs past the file's end: the file was cut off (an interrupted
// download).
bool mp4_cut_off(ByteSource& source);

// Table sizes are checked against the payload before anything is allocated: a crafted count
// must not reserve gigabytes. True when `count` entries of `entry_size` fit after `header` bytes.
inline bool table_fits(ByteView payload, std::uint64_t header, std::uint32_t count, std::uint64_t entry_size) {
  return payload.size() >= header && (payload.size() - header) / entry_size >= count;
}

// Fields of box payloads, which are big-endian. In a namespace of their own so that they do not
// hide the tests' byte builders of the same names.
namespace box_fields {

inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

inline bool type_is(const FourCC& type, std::string_view name) { return std::memcmp(type.data(), name.data(), 4) == 0; }

inline FourCC four_cc(const std::uint8_t* p) {
  return {static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2]), static_cast<char>(p[3])};
}

}  // namespace box_fields

}  // namespace ostrel::metadata
