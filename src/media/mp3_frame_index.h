#pragma once
// Where the MP3 frames of one file lie, from one walk of them, so that a seek reads only what it
// plays; media/frame_index_cache.h keeps the indexes of the files in use.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

#include "media/byte_stream.h"
#include "media/mpeg_frame_header.h"
#include "media/mpeg_frames.h"

namespace ostrel::media {

// Where the MP3 frames of one file start, in bytes and in ticks on the timeline of a decode from
// the start (before the library trims the encoder delay): every few frames, each at a frame
// the decoder takes on its own, so a read that starts there plays what a decode from the start
// plays from there.
class Mp3FrameIndex {
 public:
  struct Point {
    std::uint64_t pos;
    std::int64_t ticks;
  };
  static constexpr std::size_t kFramesPerPoint = 16;

  // The last point at or before `ticks`; the first when `ticks` lies before it. Never empty.
  const Point& at_or_before(std::int64_t ticks) const;
  std::size_t points() const { return points_.size(); }
  // Where the library trims an MP3's end padding in a decode from the start, in ticks on the
  // index's timeline: [first, last) of it is not heard. None when nothing is trimmed.
  struct Padding {
    std::int64_t first;
    std::int64_t last;
  };
  std::optional<Padding> end_padding() const { return end_padding_; }
  const std::deque<Point>& all_points() const { return points_; }
  // Where the last frame the walk found ends: what follows is no audio (tags, a preallocated tail).
  std::uint64_t audio_end() const { return audio_end_; }
  // The seconds a decode from the start plays, as walked_length gives them.
  std::optional<double> length() const { return length_; }

  // From a walk of the file; none when it holds no frames or cannot be read. The same walk
  // measures the length.
  static std::shared_ptr<const Mp3FrameIndex> build(const std::filesystem::path& path, const StreamOpener& opener = {},
                                                    WalkSplit split = {});
  // One kept from an earlier walk of the same file; none when `points` is empty.
  static std::shared_ptr<const Mp3FrameIndex> restore(std::deque<Point> points, std::uint64_t audio_end,
                                                      std::optional<double> length,
                                                      std::optional<Padding> end_padding);

 private:
  // In blocks, so that growing it never copies what a walk has made (each copy touches new pages).
  std::deque<Point> points_;
  std::optional<Padding> end_padding_;
  std::uint64_t audio_end_ = 0;
  std::optional<double> length_;
};

}  // namespace ostrel::media
