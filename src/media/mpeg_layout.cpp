#include "media/mpeg_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/block_reader.h"
#include "media/byte_order.h"
#include "media/frame_sync.h"

namespace ostrel::media {
namespace {

// How far after the leading tags the library's reader looks for two MP3 headers in a row, and the
// header bits in which they must agree (all but the bit rate, padding, CRC and private bits).
// Past it the reader starts at the tags' end and the decoder gets the bytes before the first
// frame glued to it.
constexpr std::uint64_t kLibraryFrameSearch = 64 * 1024;
constexpr std::uint32_t kLibraryHeaderMask = 0xFFFE0CCFu;

std::uint64_t tail_tag_bytes(BlockReader& in) {
  std::uint64_t tail = 0;
  const std::uint64_t size = in.size();
  if (size >= 128) {
    if (const std::uint8_t* p = in.at(size - 128, 3); p != nullptr && std::memcmp(p, "TAG", 3) == 0) tail = 128;
  }
  if (size >= tail + 32) {
    const std::uint8_t* f = in.at(size - tail - 32, 32);
    if (f != nullptr && std::memcmp(f, "APETAGEX", 8) == 0) {
      const std::uint64_t tag = le32(f + 12) + ((le32(f + 20) & 0x80000000u) ? 32 : 0);
      if (tag + tail <= size) tail += tag;
    }
  }
  return tail;
}

// The Xing/Info or VBRI frame at `pos`, if the frame there is one.
std::optional<Mp3InfoFrame> read_info_frame(BlockReader& in, std::uint64_t pos, const FrameHeader& h) {
  const std::uint8_t* f = in.at(pos, std::min<std::size_t>(h.size, 512));
  if (f == nullptr) return std::nullopt;
  const std::size_t avail = std::min<std::size_t>(h.size, 512);
  Mp3InfoFrame info;
  info.samples_per_frame = h.samples;
  info.rate = h.rate;
  const bool mpeg1 = ((f[1] >> 3) & 3) == 3;
  const bool mono = ((f[3] >> 6) & 3) == 3;
  const std::size_t xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if (xing + 8 <= avail && (std::memcmp(f + xing, "Xing", 4) == 0 || std::memcmp(f + xing, "Info", 4) == 0)) {
    const std::uint32_t flags = be32(f + xing + 4);
    std::size_t at = xing + 8;
    if ((flags & 1) && at + 4 <= avail) info.frames = be32(f + at), at += 4;
    if ((flags & 2) && at + 4 <= avail) info.bytes = be32(f + at), at += 4, info.bytes_read_to = static_cast<std::uint32_t>(at);
    if (flags & 4) at += 100;
    if (flags & 8) at += 4;
    // The library takes a frame that counts neither for audio.
    if (!info.frames && !info.bytes) return std::nullopt;
    // The encoder's tag: its name, then the delays 21 bytes in.
    if (at + 24 <= avail && (std::memcmp(f + at, "LAME", 4) == 0 || std::memcmp(f + at, "Lavf", 4) == 0 ||
                             std::memcmp(f + at, "Lavc", 4) == 0)) {
      const std::uint32_t v = (std::uint32_t{f[at + 21]} << 16) | (std::uint32_t{f[at + 22]} << 8) | f[at + 23];
      info.delay = v >> 12;
      info.padding = v & 4095;
    }
    return info;
  }
  if (36 + 18 <= avail && std::memcmp(f + 36, "VBRI", 4) == 0 && f[40] == 0 && f[41] == 1) {
    info.bytes = be32(f + 46);
    info.frames = be32(f + 50);
    return info;
  }
  return std::nullopt;
}

}  // namespace

std::optional<MpegLayout> read_layout(BlockReader& in, FrameFormat format) {
  MpegLayout layout;
  layout.file_size = in.size();
  std::uint64_t pos = 0;
  // Tags may follow one another; each is skipped by its declared size.
  while (const std::uint8_t* p = in.at(pos, 10)) {
    const std::uint64_t tag = id3v2_tag_size(p);
    if (tag == 0) break;
    pos += tag;
  }
  layout.tail_tags = tail_tag_bytes(in);
  if (layout.tail_tags > layout.file_size || pos > layout.file_size - layout.tail_tags) return std::nullopt;
  const std::uint64_t end = layout.file_size - layout.tail_tags;
  if (format == FrameFormat::Mp3) {
    // The first frame as the library takes it. An info frame only right after the tags.
    if (const std::optional<FrameHeader> h = confirmed_header(in, format, pos, end)) {
      if ((layout.info = read_info_frame(in, pos, *h))) {
        layout.first_frame = pos;
        layout.audio_start = pos + h->size;
        return layout;
      }
    }
    // Else its reader's search, close to the tags: a frame there is audio, whatever it holds, and
    // an encoder's info frame whose header differs from the next one's is passed over unheard.
    for (std::uint64_t at = pos; at < pos + kLibraryFrameSearch && at + 4 <= end; ++at) {
      const std::uint8_t* p = in.at(at, 4);
      if (p == nullptr) break;
      if (*p != 0xFF) continue;
      const std::uint32_t word = be32(p);
      const std::optional<FrameHeader> h = parse_mp3_header(p);
      if (!h) continue;
      const std::uint8_t* q = in.at(at + h->size, 4);
      if (q == nullptr || ((be32(q) ^ word) & kLibraryHeaderMask) != 0 || !parse_mp3_header(q)) continue;
      layout.first_frame = layout.audio_start = at;
      return layout;
    }
    if (in.error()) return std::nullopt;
  }
  // Past that the decoder gets what lies before the first frame glued to it.
  bool zeros = true;
  const std::optional<std::uint64_t> first = resync(in, format, pos, pos + kFirstFrameWindow, end, &zeros);
  if (!first) return std::nullopt;
  layout.first_frame = layout.audio_start = *first;
  layout.first_heard = format == FrameFormat::Adts || zeros;
  return layout;
}

std::optional<MpegLayout> read_layout(ByteStream& stream, FrameFormat format) {
  BlockReader in(stream);
  return read_layout(in, format);
}

bool info_frame_agrees(ByteStream& stream, const MpegLayout& layout) {
  if (!layout.info || !layout.info->frames || !layout.info->bytes || *layout.info->frames == 0) return false;
  const std::uint64_t end = layout.file_size - std::min(layout.tail_tags, layout.file_size);
  const std::uint64_t held = end - std::min(end, layout.first_frame);
  const std::uint64_t said = *layout.info->bytes;
  const std::uint64_t info_frame = layout.audio_start - layout.first_frame;
  // Encoders differ on whether the count includes the info frame itself and the tags at the end.
  if ((held > said ? held - said : said - held) > info_frame + layout.tail_tags) return false;
  // A constant bit rate: every frame takes its rate's share of bytes, a slot more where the
  // encoder pads it to keep the mean, so the bytes give the count to a frame. The pieces, spread
  // evenly over the audio, tell whether the rate is constant and whether the encoder pads. Small
  // pieces: read whole, a long book's check would cost a walk of it.
  constexpr std::uint64_t kPieces = 16;
  constexpr std::size_t kPieceBytes = 64 * 1024;
  const std::uint64_t audio = end - std::min(end, layout.audio_start);
  BlockReader in(stream, kPieceBytes);
  std::optional<FrameHeader> first;
  std::uint64_t frames = 0;
  std::uint64_t padded = 0;
  for (std::uint64_t k = 0; k < kPieces; ++k) {
    const std::uint64_t from = layout.audio_start + audio * k / kPieces;
    const std::uint64_t to = std::min(end, from + kPieceBytes);
    const std::optional<std::uint64_t> start = resync(in, FrameFormat::Mp3, from, to, end);
    if (!start) continue;
    std::uint64_t pos = *start;
    while (const std::uint8_t* p = in.at(pos, 4)) {
      const std::optional<FrameHeader> h = parse_mp3_header(p);
      if (!h || (first && h->kind != first->kind) || pos + h->size > to) break;
      if (!first) first = h;
      if (h->bit_rate != first->bit_rate) return false;  // a variable rate: walked
      ++frames;
      if (h->padded) ++padded;
      pos += h->size;
    }
  }
  if (in.error() || !first || frames < kPieces) return false;
  // The bytes of one frame: its rate's exact share where the encoder pads, else the whole bytes
  // every frame takes (a stream that never pads, or always does).
  const double share = static_cast<double>(first->samples) * first->bit_rate / (8.0 * first->rate);
  const std::uint32_t slot = first->samples == 384 ? 4 : 1;  // Layer I pads by four bytes
  const double unpadded = first->size - (first->padded ? slot : 0);
  const double per_frame = padded == 0 ? unpadded : padded == frames ? unpadded + slot : share;
  const double counted = static_cast<double>(*layout.info->frames) * per_frame;
  // Within a frame: the last one may be cut off.
  return std::abs(static_cast<double>(audio) - counted) <= per_frame;
}

}  // namespace ostrel::media
