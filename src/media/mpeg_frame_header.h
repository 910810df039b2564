#pragma once
// One MP3 or ADTS (raw AAC) frame header, and the size of an ID3v2 tag: what every reader of
// these files parses first.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ostrel::media {

enum class FrameFormat { Mp3, Adts };

// Times in ticks of 1/14,112,000 s: every MPEG audio sample rate divides it, so the start of
// every MP3 frame is a whole number of ticks. It is also the MP3 reader's own time base.
inline constexpr std::int64_t kMpegTicksPerSecond = 14112000;

struct FrameHeader {
  std::uint32_t size = 0;     // bytes, header included
  std::uint32_t samples = 0;  // per channel
  std::uint32_t rate = 0;     // Hz
  std::uint32_t kind = 0;     // the header bits that stay the same from frame to frame of one stream
  std::uint32_t channels = 0;  // 0 where the header leaves it to the stream (ADTS configuration 0)
  std::uint32_t bit_rate = 0;  // bits per second of an MP3 frame; 0 for ADTS
  bool padded = false;         // an MP3 frame one slot longer than its bit rate's share
};

// The header at `p`, which must hold 4 bytes (MP3) or 7 (ADTS); none when it is not one.
std::optional<FrameHeader> parse_frame_header(FrameFormat format, const std::uint8_t* p);

// The MP3 header at `p` (4 bytes, not null): parse_frame_header for a caller that knows the format.
std::optional<FrameHeader> parse_mp3_header(const std::uint8_t* p);

// The bytes a header takes: what parse_frame_header reads.
constexpr std::size_t header_bytes(FrameFormat format) { return format == FrameFormat::Mp3 ? 4 : 7; }

// The whole size of an ID3v2 tag whose 10-byte header is at `p` (its footer included), or 0
// when no tag starts there.
std::uint64_t id3v2_tag_size(const std::uint8_t* p);

}  // namespace ostrel::media
