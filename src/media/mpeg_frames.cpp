#include "media/mpeg_frames.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "platform/platform.h"

// Asks the compiler to inline a walk's visitor, which it may leave as a call per frame.
#if defined(__GNUC__)
#define OSTREL_ALWAYS_INLINE __attribute__((always_inline))
#else
#define OSTREL_ALWAYS_INLINE
#endif

namespace ostrel::media {
namespace {

// How far after its leading tags a file's first frame may start. Encoders put it right there; a
// file with nothing like a frame so far in is not audio.
constexpr std::uint64_t kFirstFrameWindow = kAudioStartWindow;
// Read in blocks that stay in the processor's cache between the read and the walk: a walk reads
// the whole file, and its cost is that of the reads.
constexpr std::size_t kBlockBytes = std::size_t{128} << 10;
// The decoder's own delay, which the library adds to an encoder's delay when it trims the start.
constexpr std::uint32_t kDecoderDelay = 529;
// How far after the leading tags the library's reader looks for two MP3 headers in a row, and the
// header bits in which they must agree (all but the bit rate, padding, CRC and private bits).
// Past it the reader starts at the tags' end and the decoder gets the bytes before the first
// frame glued to it.
constexpr std::uint64_t kLibraryFrameSearch = 64 * 1024;
constexpr std::uint32_t kLibraryHeaderMask = 0xFFFE0CCFu;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

std::optional<FrameHeader> parse_mp3(const std::uint8_t* p) {
  const std::uint32_t h = be32(p);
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
  const std::uint32_t rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const unsigned layer_row = 3 - layer;  // 0: I, 1: II, 2: III
  const std::uint32_t bps = std::uint32_t{kKbps[mpeg1 ? 0 : 1][layer_row][bitrate_index]} * 1000;
  const std::uint32_t padding = (h >> 9) & 1;
  FrameHeader out;
  out.rate = rate;
  if (layer_row == 0) {
    out.samples = 384;
    out.size = (12 * bps / rate + padding) * 4;
  } else if (layer_row == 1 || mpeg1) {
    out.samples = 1152;
    out.size = 144 * bps / rate + padding;
  } else {
    out.samples = 576;
    out.size = 72 * bps / rate + padding;
  }
  out.kind = h & 0xFFFE0C00u;  // sync, version, layer and rate
  out.channels = ((h >> 6) & 3) == 3 ? 1 : 2;  // mono, else one of the two-channel modes
  out.bit_rate = bps;
  out.padded = padding != 0;
  return out;
}

std::optional<FrameHeader> parse_adts(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return std::nullopt;  // sync, layer 0
  const unsigned rate_index = (p[2] >> 2) & 15;
  static constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
  if (rate_index >= 13) return std::nullopt;
  const std::uint32_t size = ((std::uint32_t{p[3]} & 3) << 11) | (std::uint32_t{p[4]} << 3) | (p[5] >> 5);
  const std::uint32_t header_size = (p[1] & 1) ? 7 : 9;
  if (size < header_size) return std::nullopt;
  FrameHeader out;
  out.size = size;
  out.rate = kRates[rate_index];
  out.samples = 1024 * ((p[6] & 3) + 1);
  // The channel count may change between frames of one stream (joined files): not part of the kind.
  out.kind = (std::uint32_t{p[1]} << 8 | p[2]) & 0x0FFC;
  const unsigned configuration = ((p[2] & 1u) << 2) | (p[3] >> 6);
  out.channels = configuration == 7 ? 8 : configuration;
  return out;
}

constexpr std::size_t header_bytes(FrameFormat format) { return format == FrameFormat::Mp3 ? 4 : 7; }

// The file's bytes through one block buffer, with random access that is cheap when it moves
// forward.
class BlockReader {
 public:
  // A small file gets a buffer of its own size.
  explicit BlockReader(ByteStream& stream, std::size_t block = kBlockBytes)
      : stream_(stream),
        size_(stream.size()),
        capacity_(static_cast<std::size_t>(std::clamp<std::uint64_t>(size_, 64, block))),
        buffer_(make_read_buffer(capacity_ + kReadAlignment)),
        data_(buffer_.get()) {}

  std::uint64_t size() const { return size_; }
  std::error_code error() const { return error_; }

  // Bytes [pos, pos + n), n at most a block; none past the end of the file or after an error.
  // Inline for the walk's step, a few million times per book; the reads are out of line.
  const std::uint8_t* at(std::uint64_t pos, std::size_t n) {
    if (pos >= start_ && pos + n <= start_ + length_) return data_ + (pos - start_);
    return fill(pos, n);
  }

 private:
  const std::uint8_t* fill(std::uint64_t pos, std::size_t n);

  ByteStream& stream_;
  std::uint64_t size_;
  std::size_t capacity_;
  ReadBuffer buffer_;
  std::uint8_t* data_;  // the block: byte `start_` of the file, as far into a cache line as it lies in the file
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  // Unknown at first: whoever used the stream before may have left it anywhere.
  std::uint64_t stream_pos_ = std::numeric_limits<std::uint64_t>::max();
  std::error_code error_;
};

const std::uint8_t* BlockReader::fill(std::uint64_t pos, std::size_t n) {
  if (error_ || pos + n > size_) return nullptr;
  std::uint8_t* const data = buffer_.get() + pos % kReadAlignment;
  if (pos >= start_ && pos < start_ + length_) {
    // Keep the tail that is asked for and read on after it.
    const std::size_t keep = static_cast<std::size_t>(start_ + length_ - pos);
    std::memmove(data, data_ + (pos - start_), keep);
    length_ = keep;
  } else {
    if (pos != stream_pos_) {
      if ((error_ = stream_.seek(pos))) return nullptr;
      stream_pos_ = pos;
    }
    length_ = 0;
  }
  data_ = data;
  start_ = pos;
  while (length_ < capacity_ && stream_pos_ < size_) {
    std::size_t got = 0;
    if ((error_ = stream_.read(data_ + length_, capacity_ - length_, got))) return nullptr;
    if (got == 0) break;
    length_ += got;
    stream_pos_ += got;
  }
  if (pos + n > start_ + length_) return nullptr;
  return data_ + (pos - start_);
}

// A frame header at `pos` that a second one follows (or the end), so it is no chance pattern.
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

// The next confirmed header at or after `from`, before `limit`. An ID3v2 tag on the way (the
// next part of joined files, after the last one's ID3v1 tag) is passed over whole, and moves
// the limit on by its size: a picture in it may hold what looks like frames. `zeros`, when
// given, tells whether every byte before the header found was zero: the decoder passes over
// zeros before a frame, and drops a frame glued to anything else.
std::optional<std::uint64_t> resync(BlockReader& in, FrameFormat format, std::uint64_t from, std::uint64_t limit,
                                    std::uint64_t end, bool* zeros = nullptr) {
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

std::optional<MpegLayout> layout_of(BlockReader& in, FrameFormat format) {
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
      const std::optional<FrameHeader> h = parse_mp3(p);
      if (!h) continue;
      const std::uint8_t* q = in.at(at + h->size, 4);
      if (q == nullptr || ((be32(q) ^ word) & kLibraryHeaderMask) != 0 || !parse_mp3(q)) continue;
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

// The MP3 headers of a walk, each worked out once: a stream uses a handful of bit rates, and
// working out a frame's size divides, which costs more than the rest of a frame's step.
class Mp3HeaderMemo {
 public:
  // The header at `p`; none when it is not one. Good until the next call.
  const FrameHeader* parse(FrameFormat format, const std::uint8_t* p) {
    if (format != FrameFormat::Mp3) {
      const std::optional<FrameHeader> h = parse_frame_header(format, p);
      if (!h) return nullptr;
      other_ = *h;
      return &other_;
    }
    const std::uint32_t word = be32(p) & kSizeBits;
    const std::size_t slot = (word >> 9) & (kSlots - 1);  // padding, rate, bit rate, protection
    if (keys_[slot] == word && word != 0) return &headers_[slot];
    const std::optional<FrameHeader> h = parse_mp3(p);
    if (!h) return nullptr;
    keys_[slot] = word;
    headers_[slot] = *h;
    return &headers_[slot];
  }

 private:
  // Every bit that parse_mp3 reads; the lower ones (mode, copyright, emphasis) change nothing.
  static constexpr std::uint32_t kSizeBits = 0xFFFFFE00u;
  static constexpr std::size_t kSlots = 256;
  std::array<std::uint32_t, kSlots> keys_{};
  std::array<FrameHeader, kSlots> headers_{};
  FrameHeader other_;
};

// Where a walk starts: at the audio's first frame, or (the second half of a walk in two) right
// after a frame of the stream `kind`, as a walk from the start comes there.
struct WalkFrom {
  std::uint64_t pos;
  std::uint32_t kind = 0;
  bool in_sync = false;  // the frame before ended here
};

// How a walk ends early: when it has visited a frame at `stop_at` (and says so in `stopped`), or
// when `abandon` is set.
struct WalkStop {
  std::uint64_t stop_at = std::numeric_limits<std::uint64_t>::max();
  bool* stopped = nullptr;
  const std::atomic<bool>* abandon = nullptr;
};

// A template, so that the walks here call their visitor directly: a long book has millions of frames.
template <class Visit>
std::error_code walk(BlockReader& in, FrameFormat format, const MpegLayout& layout, const Visit& visit,
                     WalkFrom from, WalkStop stop = {}) {
  const std::size_t n = header_bytes(format);
  Mp3HeaderMemo headers;
  const std::uint64_t end = layout.file_size - std::min(layout.tail_tags, layout.file_size);
  std::uint64_t pos = from.pos;
  std::uint32_t kind = from.kind;
  bool in_sync = from.in_sync;
  // Whether the frame just visited is the one to stop after.
  auto stops_at = [&](std::uint64_t at) {
    if (at != stop.stop_at) return false;
    if (stop.stopped != nullptr) *stop.stopped = true;
    return true;
  };
  for (std::uint32_t steps = 0; pos + n <= end; ++steps) {
    if (stop.abandon != nullptr && (steps & 0xFFF) == 0 && stop.abandon->load(std::memory_order_relaxed)) break;
    const std::uint8_t* p = in.at(pos, n);
    if (p == nullptr) break;
    const FrameHeader* h = headers.parse(format, p);
    if (h != nullptr && (!in_sync || h->kind == kind) && (in_sync || pos == layout.audio_start)) {
      const bool heard = in_sync || layout.first_heard;
      if (pos + h->size > end) {
        // Cut off by the end of the file: the MP3 decoder still plays what it can of it.
        if (format == FrameFormat::Mp3) {
          visit(Frame{pos, *h, heard});
          stops_at(pos);
        }
        break;
      }
      visit(Frame{pos, *h, heard});
      if (stops_at(pos)) break;
      kind = h->kind;
      in_sync = true;
      pos += h->size;
      continue;
    }
    // Bytes that are no frame of this stream (a tag between joined files, which the search
    // passes over whole): the search finds the next frame. Audio that does not go on within the
    // window after them has ended (a download that stopped, its file preallocated with zeros),
    // so the walk does not read gigabytes of them.
    bool zeros = true;
    const std::optional<std::uint64_t> found =
        resync(in, format, pos, std::min(end, pos + kFirstFrameWindow), end, &zeros);
    if (!found) break;
    // Read again: the search may have moved the block, and the read may fail this time.
    const std::optional<FrameHeader> fh = parse_frame_header(format, in.at(*found, n));
    if (!fh) break;
    // A new stream that starts right where the last frame ended (a joined part without a tag)
    // is taken as it is; after junk the first frame goes to the decoder glued to it, which
    // passes over zeros and drops it after anything else.
    const bool heard = *found == pos || (zeros && format == FrameFormat::Mp3);
    visit(Frame{*found, *fh, heard});
    if (stops_at(*found)) break;
    kind = fh->kind;
    in_sync = true;
    pos = *found + fh->size;
  }
  return in.error();
}

template <class Visit>
std::error_code walk(BlockReader& in, FrameFormat format, const MpegLayout& layout, const Visit& visit) {
  return walk(in, format, layout, visit, WalkFrom{layout.audio_start});
}

// Walks every frame as walk() does, a long file in two halves at once, each on a core of its
// own: the second from the first frame that the search finds past the middle, through another
// stream of the file at `path` opened with `opener`. The walk of the first half stops at that
// frame when it comes to it, and the second half's walker is appended to `walker`: from there on
// both walks see the same frames. When the first walk passes over that frame (a false start
// found in the middle), it walks on to the end alone. `Walker` visits frames (add) and takes a
// walker of a later stretch after its own (append).
template <class Walker>
std::error_code walk_in_halves(BlockReader& in, FrameFormat format, const MpegLayout& layout, Walker& walker,
                               const std::filesystem::path& path, const StreamOpener& opener) {
  const auto visit = [&](const Frame& f) OSTREL_ALWAYS_INLINE { walker.add(f); };
  const std::uint64_t end = layout.file_size - std::min(layout.tail_tags, layout.file_size);
  if (end < layout.audio_start || end - layout.audio_start < detail::walk_in_halves_from) {
    return walk(in, format, layout, visit);
  }
  std::unique_ptr<ByteStream> second_stream;
  if (open_stream(opener, path, second_stream)) return walk(in, format, layout, visit);
  BlockReader second_in(*second_stream);
  const std::uint64_t middle = layout.audio_start + (end - layout.audio_start) / 2;
  const std::optional<std::uint64_t> join = resync(second_in, format, middle, std::min(end, middle + kFirstFrameWindow), end);
  const std::uint8_t* header = join ? second_in.at(*join, header_bytes(format)) : nullptr;
  const std::optional<FrameHeader> h = header != nullptr ? parse_frame_header(format, header) : std::nullopt;
  if (!h) return walk(in, format, layout, visit);

  Walker second;
  std::error_code second_error;
  std::atomic<bool> abandon{false};
  std::thread second_walk;
  try {
    second_walk = std::thread([&] {
      const auto visit_second = [&](const Frame& f) OSTREL_ALWAYS_INLINE { second.add(f); };
      second_error = walk(second_in, format, layout, visit_second, WalkFrom{*join + h->size, h->kind, true},
                          WalkStop{.abandon = &abandon});
    });
  } catch (const std::system_error&) {
    return walk(in, format, layout, visit);  // no thread to be had: one walk
  }
  bool joined = false;
  const std::error_code error = walk(in, format, layout, visit, WalkFrom{layout.audio_start},
                                     WalkStop{.stop_at = *join, .stopped = &joined});
  // Passed over, the frame in the middle was no frame of the first walk's: it went on alone.
  if (!joined) abandon = true;
  second_walk.join();
  if (error || !joined) return error;
  if (second_error) return second_error;
  walker.append(second);
  return {};
}


}  // namespace

std::optional<FrameHeader> parse_frame_header(FrameFormat format, const std::uint8_t* p) {
  if (p == nullptr) return std::nullopt;
  return format == FrameFormat::Mp3 ? parse_mp3(p) : parse_adts(p);
}

std::uint64_t id3v2_tag_size(const std::uint8_t* p) {
  if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF) return 0;
  if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
  const std::uint64_t body = (std::uint64_t{p[6]} << 21) | (std::uint64_t{p[7]} << 14) | (std::uint64_t{p[8]} << 7) | p[9];
  return 10 + body + ((p[5] & 0x10) ? 10 : 0);  // a footer repeats the header at the end
}

std::optional<MpegLayout> read_layout(ByteStream& stream, FrameFormat format) {
  BlockReader in(stream);
  return layout_of(in, format);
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
      const std::optional<FrameHeader> h = parse_mp3(p);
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

namespace {

// What the library trims of an MP3 with an encoder's delay in its info frame, in samples on the
// timeline of every frame from the first after the info frame: the delay (and the decoder's) at
// the start, and the padding where the info frame says the audio ends, unless the file is so much
// longer that the library takes it for joined files and ignores the count.
struct LibraryTrim {
  std::uint64_t start = 0;
  std::uint64_t end_from = 0;  // the padding: [end_from, end_to), where the audio reaches so far
  std::uint64_t end_to = 0;
};

std::optional<LibraryTrim> library_trim(const MpegLayout& layout) {
  const std::optional<Mp3InfoFrame>& info = layout.info;
  if (!info || !info->delay) return std::nullopt;
  LibraryTrim trim;
  trim.start = std::uint64_t{*info->delay} + kDecoderDelay;
  if (info->frames && info->bytes) {
    const std::uint64_t said = *info->bytes;
    // The library measures the file from where it has read the count, after the leading tags: a
    // large cover before the audio is no sign of joined parts.
    const std::uint64_t counted_from = info->bytes_read_to == 0 ? 0 : layout.first_frame + info->bytes_read_to;
    const std::uint64_t size = layout.file_size - std::min(layout.file_size, counted_from);
    const std::uint64_t lo = std::min(said, size);
    const std::uint64_t delta = std::max(said, size) - lo;
    if (!(size > said && delta > (lo >> 4))) {
      trim.end_to = std::uint64_t{*info->frames} * info->samples_per_frame;
      trim.end_from = trim.end_to + kDecoderDelay - std::min<std::uint64_t>(info->padding, trim.end_to + kDecoderDelay);
    }
  }
  return trim;
}

// The samples a trim takes from a decode of `all` samples.
std::uint64_t trimmed_of(const LibraryTrim& trim, std::uint64_t all) {
  const std::uint64_t reach = std::min(all, trim.end_to);
  return trim.start + (reach > trim.end_from ? reach - trim.end_from : 0);
}

// The seconds a decode from the start plays, summed frame by frame as a walk visits them, so
// that one walk can measure a file while it does other work.
class LengthTally {
 public:
  void add(const Frame& f) {
    ++frames_;
    if (first_rate_ == 0) first_rate_ = f.header.rate;
    all_samples_ += f.header.samples;
    if (!f.decoded) return;
    if (f.header.rate != run_rate_) {
      close_run();
      run_rate_ = f.header.rate;
    }
    run_ += f.header.samples;
  }

  // The frames of `later` after these.
  void append(LengthTally later) {
    close_run();
    later.close_run();
    for (const auto& [rate, samples] : later.heard_) add_heard(rate, samples);
    frames_ += later.frames_;
    all_samples_ += later.all_samples_;
    if (first_rate_ == 0) first_rate_ = later.first_rate_;
  }

  std::optional<double> seconds(const MpegLayout& layout) const {
    if (frames_ == 0) return std::nullopt;
    LengthTally closed = *this;
    closed.close_run();
    double seconds = 0.0;
    for (const auto& [rate, samples] : closed.heard_) seconds += static_cast<double>(samples) / rate;
    if (const std::optional<LibraryTrim> trim = library_trim(layout)) {
      seconds = std::max(0.0, seconds - static_cast<double>(trimmed_of(*trim, all_samples_)) / first_rate_);
    }
    return seconds;
  }

  // The rate of the first frame, heard or not: the library's labels go by it.
  std::uint32_t first_rate() const { return first_rate_; }

 private:
  void close_run() {
    if (run_rate_ != 0 && run_ != 0) add_heard(run_rate_, run_);
    run_ = 0;
  }
  void add_heard(std::uint32_t rate, std::uint64_t samples) {
    for (auto& [r, n] : heard_) {
      if (r == rate) {
        n += samples;
        return;
      }
    }
    heard_.emplace_back(rate, samples);
  }

  // Samples heard, summed per rate in whole samples, so that the seconds are the same however
  // the frames were tallied; the stretch of one rate going on now is added when it ends.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> heard_;
  std::uint64_t run_ = 0;
  std::uint32_t run_rate_ = 0;
  std::uint64_t all_samples_ = 0;  // every frame, heard or not: the library's labels count them all
  std::uint32_t first_rate_ = 0;
  std::uint64_t frames_ = 0;
};
}  // namespace

std::optional<double> info_frame_length(const MpegLayout& layout) {
  const std::optional<Mp3InfoFrame>& info = layout.info;
  if (!info || !info->frames || info->rate == 0) return std::nullopt;
  const std::uint64_t all = std::uint64_t{*info->frames} * info->samples_per_frame;
  const std::optional<LibraryTrim> trim = library_trim(layout);
  const std::uint64_t trimmed = trim ? std::min(all, trimmed_of(*trim, all)) : 0;
  return static_cast<double>(all - trimmed) / info->rate;
}

std::error_code walk_frames(ByteStream& stream, FrameFormat format, const MpegLayout& layout, const FrameVisitor& visit) {
  BlockReader in(stream);
  return walk(in, format, layout, visit);
}

std::optional<double> walked_length(const std::filesystem::path& path, FrameFormat format, const StreamOpener& opener) {
  std::unique_ptr<ByteStream> stream;
  if (open_stream(opener, path, stream)) return std::nullopt;
  BlockReader in(*stream);
  const std::optional<MpegLayout> layout = layout_of(in, format);
  if (!layout) return std::nullopt;
  LengthTally tally;
  if (walk_in_halves(in, format, *layout, tally, path, opener)) return std::nullopt;
  return tally.seconds(*layout);
}

const Mp3FrameIndex::Point& Mp3FrameIndex::at_or_before(std::int64_t ticks) const {
  const auto after = std::upper_bound(points_.begin(), points_.end(), ticks,
                                      [](std::int64_t t, const Point& p) { return t < p.ticks; });
  return after == points_.begin() ? points_.front() : *(after - 1);
}

namespace {

// What a walk makes of an MP3's frames for its index: a point every few frames heard, at the
// frame's place and its time on the timeline of a decode from the start, and the length.
class IndexWalk {
 public:
  // Inlined into the walk's step, which runs for every frame of the book.
  OSTREL_ALWAYS_INLINE void add(const Frame& f) {
    tally_.add(f);
    audio_end_ = f.pos + f.header.size;
    // Not heard, so it takes no time on the timeline of a decode; but the library's labels, which
    // a decode from the start goes by, count one dropped before the first heard.
    if (!f.decoded) {
      if (points_.empty()) lead_ += static_cast<std::int64_t>(f.header.samples) * (kMpegTicksPerSecond / f.header.rate);
      return;
    }
    if (since_point_ >= Mp3FrameIndex::kFramesPerPoint) {
      points_.push_back({f.pos, lead_ + ticks_});
      since_point_ = 0;
    }
    ++since_point_;
    if (f.header.rate != rate_) {
      rate_ = f.header.rate;
      ticks_per_sample_ = kMpegTicksPerSecond / rate_;
    }
    ticks_ += static_cast<std::int64_t>(f.header.samples) * ticks_per_sample_;
  }

  // The frames `later` walked, after these.
  void append(IndexWalk later) {
    tally_.append(later.tally_);
    if (later.audio_end_ != 0) audio_end_ = later.audio_end_;
    // The frames not heard before the first point count only while there is none.
    const std::int64_t offset = lead_ + ticks_ - (points_.empty() ? 0 : later.lead_);
    for (Mp3FrameIndex::Point& p : later.points_) points_.push_back({p.pos, p.ticks + offset});
    if (points_.empty()) lead_ += later.lead_;
    ticks_ += later.ticks_;
  }

  std::deque<Mp3FrameIndex::Point>& points() { return points_; }
  std::uint64_t audio_end() const { return audio_end_; }
  const LengthTally& tally() const { return tally_; }

 private:
  std::deque<Mp3FrameIndex::Point> points_;
  std::int64_t lead_ = 0;   // ticks of the frames not heard before the first point
  std::int64_t ticks_ = 0;  // of the frames heard
  std::size_t since_point_ = Mp3FrameIndex::kFramesPerPoint;
  std::uint32_t rate_ = 0;
  std::int64_t ticks_per_sample_ = 0;  // for `rate_`, so that a frame's step does not divide
  LengthTally tally_;
  std::uint64_t audio_end_ = 0;
};

}  // namespace

std::shared_ptr<const Mp3FrameIndex> Mp3FrameIndex::build(const std::filesystem::path& path, const StreamOpener& opener) {
  std::unique_ptr<ByteStream> stream;
  if (open_stream(opener, path, stream)) return nullptr;
  BlockReader in(*stream);
  const std::optional<MpegLayout> layout = layout_of(in, FrameFormat::Mp3);
  if (!layout) return nullptr;
  IndexWalk walker;
  const std::error_code error = walk_in_halves(in, FrameFormat::Mp3, *layout, walker, path, opener);
  auto index = std::make_shared<Mp3FrameIndex>();
  index->audio_end_ = std::min(walker.audio_end(), layout->file_size);
  index->points_ = std::move(walker.points());
  if (error || index->points_.empty()) return nullptr;
  const LengthTally& tally = walker.tally();
  const std::uint32_t first_rate = tally.first_rate();
  if (const std::optional<LibraryTrim> trim = library_trim(*layout); trim && trim->end_to > trim->end_from && first_rate) {
    const std::int64_t step = kMpegTicksPerSecond / first_rate;
    index->end_padding_ = Padding{static_cast<std::int64_t>(trim->end_from) * step, static_cast<std::int64_t>(trim->end_to) * step};
  }
  index->length_ = tally.seconds(*layout);
  return index;
}

std::shared_ptr<const Mp3FrameIndex> Mp3FrameIndex::restore(std::deque<Point> points, std::uint64_t audio_end,
                                                             std::optional<double> length,
                                                             std::optional<Padding> end_padding) {
  if (points.empty()) return nullptr;
  auto index = std::make_shared<Mp3FrameIndex>();
  index->points_ = std::move(points);
  index->audio_end_ = audio_end;
  index->length_ = length;
  index->end_padding_ = end_padding;
  return index;
}

}  // namespace ostrel::media
