#pragma once
// The walk over a file's frames, front to back, and the walk of a long file in two halves at
// once: templates, so that each walk calls its visitor directly (a long book has millions of
// frames). For the frame readers of this folder; callers walk with media/mpeg_frames.h.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "media/block_reader.h"
#include "media/byte_order.h"
#include "media/byte_stream.h"
#include "media/frame_sync.h"
#include "media/mpeg_frames.h"

// Asks the compiler to inline a walk's visitor, which it may leave as a call per frame.
#if defined(__GNUC__)
#define OSTREL_ALWAYS_INLINE __attribute__((always_inline))
#else
#define OSTREL_ALWAYS_INLINE
#endif

namespace ostrel::media {
// Each file that walks gets its own copy: with the walk's names kept to that file the compiler
// inlines its step (a walk of a long book takes some 7 % more time when they are shared between
// files).
namespace {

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
    const std::optional<FrameHeader> h = parse_mp3_header(p);
    if (!h) return nullptr;
    keys_[slot] = word;
    headers_[slot] = *h;
    return &headers_[slot];
  }

 private:
  // Every bit that parse_mp3_header reads; the lower ones (mode, copyright, emphasis) change nothing.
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

// Walks every frame as walk() does, a file of at least `split.halves_from` bytes of audio in two
// halves at once, each on a core of its own: the second from the first frame that the search finds past the middle, through another
// stream of the file at `path` opened with `opener`. The walk of the first half stops at that
// frame when it comes to it, and the second half's walker is appended to `walker`: from there on
// both walks see the same frames. When the first walk passes over that frame (a false start
// found in the middle), it walks on to the end alone. `Walker` visits frames (add) and takes a
// walker of a later stretch after its own (append).
template <class Walker>
std::error_code walk_in_halves(BlockReader& in, FrameFormat format, const MpegLayout& layout, Walker& walker,
                               const std::filesystem::path& path, const StreamOpener& opener, WalkSplit split) {
  const auto visit = [&](const Frame& f) OSTREL_ALWAYS_INLINE { walker.add(f); };
  const std::uint64_t end = layout.file_size - std::min(layout.tail_tags, layout.file_size);
  if (end < layout.audio_start || end - layout.audio_start < split.halves_from) {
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
}  // namespace ostrel::media
