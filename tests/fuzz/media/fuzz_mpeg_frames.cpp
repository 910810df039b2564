// Feeds arbitrary bytes as an MP3 or ADTS file (the first byte picks which) to the frame-header
// walk: finding the first frame, reading an info frame, walking every frame and indexing them
// must neither crash nor hang; every frame visited lies inside the file, in order, where its
// header says, the same on a fresh stream as on the one the layout was read from; the index
// exists when a frame is heard and points at heard frames in order; walked in two halves at once
// it is the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "media/mp3_frame_index.h"
#include "media/mpeg_frames.h"
#include "support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::media;
  using ostrel::test_support::MemoryStream;
  if (size < 1) return 0;
  const FrameFormat format = (data[0] & 1) ? FrameFormat::Adts : FrameFormat::Mp3;
  const std::uint8_t* file = data + 1;
  const std::size_t file_size = size - 1;
  const std::string bytes(reinterpret_cast<const char*>(file), file_size);
  MemoryStream stream(bytes);
  const std::optional<MpegLayout> layout = read_layout(stream, format);
  if (!layout) return 0;
  if (layout->first_frame > layout->audio_start || layout->audio_start > file_size) std::abort();
  (void)info_frame_agrees(stream, *layout);
  if (const std::optional<double> length = info_frame_length(*layout); length && !(*length >= 0.0)) std::abort();
  // On the stream the layout was read from, as on a fresh one: every frame inside the file, in
  // order, each where its header says, the first one where the layout found it.
  std::vector<Frame> frames;
  if (walk_frames(stream, format, *layout, [&](const Frame& f) { frames.push_back(f); })) std::abort();
  std::uint64_t next = layout->audio_start;
  for (const Frame& f : frames) {
    if (f.pos < next || f.pos >= file_size || f.header.size == 0) std::abort();
    if (f.pos + (format == FrameFormat::Mp3 ? 4 : 7) > file_size) std::abort();
    const std::optional<FrameHeader> h = parse_frame_header(format, file + f.pos);
    if (!h || h->size != f.header.size || h->samples != f.header.samples || h->rate != f.header.rate) std::abort();
    next = f.pos + f.header.size;
  }
  // Found by its header and the one after it, so a layout without an info frame starts at a frame.
  if (!layout->info && (frames.empty() || frames.front().pos != layout->first_frame)) std::abort();
  MemoryStream fresh(bytes);
  std::size_t again = 0;
  (void)walk_frames(fresh, format, *layout, [&](const Frame& f) {
    if (again >= frames.size() || frames[again].pos != f.pos || frames[again].decoded != f.decoded) std::abort();
    ++again;
  });
  if (again != frames.size()) std::abort();
  if (format == FrameFormat::Mp3) {
    const StreamOpener opener = [&](const std::filesystem::path&, std::unique_ptr<ByteStream>& out) {
      out = std::make_unique<MemoryStream>(bytes);
      return std::error_code{};
    };
    const bool heard = std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.decoded; });
    const auto index = Mp3FrameIndex::build("input.mp3", opener);
    if (static_cast<bool>(index) != heard) std::abort();
    if (index) {
      // Points at heard frames, in order of place and time.
      const Mp3FrameIndex::Point* last = nullptr;
      for (std::int64_t t : {std::int64_t{0}, std::int64_t{1} << 20, std::int64_t{1} << 30, std::int64_t{1} << 40}) {
        const Mp3FrameIndex::Point& p = index->at_or_before(t);
        if (!std::any_of(frames.begin(), frames.end(), [&](const Frame& f) { return f.decoded && f.pos == p.pos; })) std::abort();
        if (last != nullptr && (p.pos < last->pos || p.ticks < last->ticks)) std::abort();
        if (p.ticks > t && &p != &index->at_or_before(std::numeric_limits<std::int64_t>::min())) std::abort();
        last = &p;
      }
    }
    // Walked in two halves at once, the book has the same length and end, and each point of its
    // index is a heard frame at the time a walk from the start gives it.
    const WalkSplit in_halves{.halves_from = 0};
    const auto halves = Mp3FrameIndex::build("input.mp3", opener, in_halves);
    const std::optional<double> halves_length = walked_length("input.mp3", FrameFormat::Mp3, opener, in_halves);
    if (static_cast<bool>(halves) != static_cast<bool>(index)) std::abort();
    if (halves_length != walked_length("input.mp3", FrameFormat::Mp3, opener)) std::abort();
    if (index) {
      if (halves->length() != index->length() || halves->audio_end() != index->audio_end()) std::abort();
      std::map<std::uint64_t, std::int64_t> tick_at;
      std::int64_t ticks = 0;
      for (const Frame& f : frames) {
        if (f.decoded) tick_at[f.pos] = ticks;
        if (f.decoded || tick_at.empty()) ticks += static_cast<std::int64_t>(f.header.samples) * (kMpegTicksPerSecond / f.header.rate);
      }
      for (const Mp3FrameIndex::Point& p : halves->all_points()) {
        const auto at = tick_at.find(p.pos);
        if (at == tick_at.end() || at->second != p.ticks) std::abort();
      }
    }
  }
  return 0;
}
