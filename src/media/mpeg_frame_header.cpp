/*
 * Parses the fixed headers of MP3 and ADTS frames into a FrameHeader, and measures a leading ID3v2
 * tag. parse_frame_header checks for null and then picks the parser by format. Each parser reads
 * its bytes straight from the pointer with no bounds check, so callers must supply enough bytes.
 */
#include "media/mpeg_frame_header.h"

#include "media/byte_order.h"

namespace ostrel::media {

std::optional<FrameHeader> parse_mp3_header(const std::uint8_t* p) {
  const std::uint32_t h = be32(p);
  // The frame sync: all of the top 11 bits must be set, else these bytes are no header.
  if ((h & 0xFFE00000u) != 0xFFE00000u) return std::nullopt;
  const unsigned version = (h >> 19) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const unsigned layer = (h >> 17) & 3;    // 1: III, 2: II, 3: I
  const unsigned bitrate_index = (h >> 12) & 15;
  const unsigned rate_index = (h >> 10) & 3;
  // Free-format frames carry no size: no encoder of books writes them.
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;
  static constexpr std::uint16_t kRates[3] = {44100, 48000, 32000};
  static constexpr std::uint16_t kKbps[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  const bool mpeg1 = version == 3;
  // MPEG-2 halves the table's rate and MPEG-2.5 quarters it, so rate index 0 gives 44100, 22050 or
  // 11025 Hz.
  const std::uint32_t rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const unsigned layer_row = 3 - layer;  // 0: I, 1: II, 2: III
  // The table is picked by MPEG-1 or not, then by layer row; bitrate indexes 0 and 15 were already
  // rejected.
  const std::uint32_t bps = std::uint32_t{kKbps[mpeg1 ? 0 : 1][layer_row][bitrate_index]} * 1000;
  const std::uint32_t padding = (h >> 9) & 1;
  FrameHeader out;
  out.rate = rate;
  if (layer_row == 0) {
    out.samples = 384;
    out.size = (12 * bps / rate + padding) * 4;
  } else if (layer_row == 1 || mpeg1) {
    out.samples = 1152;
    // Worked example: MPEG-1 Layer III at 128 kbps and 44100 Hz gives 144 × 128000 / 44100 = 417
    // by integer division, or 418 when padded.
    out.size = 144 * bps / rate + padding;
  } else {
    out.samples = 576;
    // MPEG-2 and 2.5 Layer III frames hold half the samples, so the factor is halved as well.
    out.size = 72 * bps / rate + padding;
  }
  out.kind = h & 0xFFFE0C00u;  // sync, version, layer and rate
  out.channels = ((h >> 6) & 3) == 3 ? 1 : 2;  // mono, else one of the two-channel modes
  out.bit_rate = bps;
  out.padded = padding != 0;
  return out;
}

namespace {

std::optional<FrameHeader> parse_adts(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return std::nullopt;  // sync, layer 0
  const unsigned rate_index = (p[2] >> 2) & 15;
  static constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
  if (rate_index >= 13) return std::nullopt;
  // The 13-bit frame length spans bytes 3 to 5 and includes the header.
  const std::uint32_t size = ((std::uint32_t{p[3]} & 3) << 11) | (std::uint32_t{p[4]} << 3) | (p[5] >> 5);
  // When the protection-absent bit is clear, a 2-byte CRC follows and the header takes 9 bytes; a
  // length below that cannot be a frame.
  const std::uint32_t header_size = (p[1] & 1) ? 7 : 9;
  if (size < header_size) return std::nullopt;
  FrameHeader out;
  out.size = size;
  out.rate = kRates[rate_index];
  // Each frame holds one to four blocks of 1024 samples: a field value of 1 gives 2048.
  out.samples = 1024 * ((p[6] & 3) + 1);
  // The channel count may change between frames of one stream (joined files): not part of the kind.
  out.kind = (std::uint32_t{p[1]} << 8 | p[2]) & 0x0FFC;
  const unsigned configuration = ((p[2] & 1u) << 2) | (p[3] >> 6);
  out.channels = configuration == 7 ? 8 : configuration;
  return out;
}

}  // namespace

std::optional<FrameHeader> parse_frame_header(FrameFormat format, const std::uint8_t* p) {
  if (p == nullptr) return std::nullopt;
  return format == FrameFormat::Mp3 ? parse_mp3_header(p) : parse_adts(p);
}

std::uint64_t id3v2_tag_size(const std::uint8_t* p) {
  // Version bytes of 0xFF, or a set top bit in a size byte, mean no tag starts here.
  if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF) return 0;
  if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
  // Each size byte carries 7 bits: 00 00 02 01 gives 2 × 128 + 1 = 257 bytes of body, so the tag
  // takes 267 bytes, or 277 with a footer.
  const std::uint64_t body = (std::uint64_t{p[6]} << 21) | (std::uint64_t{p[7]} << 14) | (std::uint64_t{p[8]} << 7) | p[9];
  return 10 + body + ((p[5] & 0x10) ? 10 : 0);  // a footer repeats the header at the end
}

}  // namespace ostrel::media
