#include "media/mp3_frame_index.h"

#include <algorithm>

#include "media/block_reader.h"
#include "media/decoded_length.h"
#include "media/frame_walk.h"
#include "media/mpeg_frames.h"

namespace ostrel::media {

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

std::shared_ptr<const Mp3FrameIndex> Mp3FrameIndex::build(const std::filesystem::path& path, const StreamOpener& opener,
                                                          WalkSplit split) {
  std::unique_ptr<ByteStream> stream;
  if (open_stream(opener, path, stream)) return nullptr;
  BlockReader in(*stream);
  const std::optional<MpegLayout> layout = read_layout(in, FrameFormat::Mp3);
  if (!layout) return nullptr;
  IndexWalk walker;
  const std::error_code error = walk_in_halves(in, FrameFormat::Mp3, *layout, walker, path, opener, split);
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
