#pragma once
// What a decode of an MP3 or ADTS file from its start plays, as the decoding library plays it:
// the samples it trims of an MP3's start and end, and the seconds of the frames a walk visits.
// For the frame readers of this folder; callers get the lengths from media/mpeg_frames.h.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "media/mpeg_frames.h"

namespace ostrel::media {

// What the library trims of an MP3 with an encoder's delay in its info frame, in samples on the
// timeline of every frame from the first after the info frame: the delay (and the decoder's) at
// the start, and the padding where the info frame says the audio ends, unless the file is so much
// longer that the library takes it for joined files and ignores the count.
struct LibraryTrim {
  std::uint64_t start = 0;
  std::uint64_t end_from = 0;  // the padding: [end_from, end_to), where the audio reaches so far
  std::uint64_t end_to = 0;
};

// None without an encoder's delay in an info frame.
std::optional<LibraryTrim> library_trim(const MpegLayout& layout);

// The samples a trim takes from a decode of `all` samples.
std::uint64_t trimmed_of(const LibraryTrim& trim, std::uint64_t all);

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
    // The trim is in samples of the first frame's rate: taken off that rate's count before the
    // one division of each count, so a book of whole seconds comes out whole (two divisions
    // left 8.0 as 7.999999999999999, which the page shows as 00:00:07).
    std::uint64_t trimmed = 0;
    if (const std::optional<LibraryTrim> trim = library_trim(layout)) trimmed = trimmed_of(*trim, all_samples_);
    double seconds = 0.0;
    double rest = 0.0;  // of the trim, beyond what was heard at the first rate
    for (const auto& [rate, samples] : closed.heard_) {
      std::uint64_t heard = samples;
      if (rate == first_rate_ && trimmed > 0) {
        const std::uint64_t cut = std::min(trimmed, heard);
        heard -= cut;
        trimmed -= cut;
      }
      seconds += static_cast<double>(heard) / rate;
    }
    if (trimmed > 0) rest = static_cast<double>(trimmed) / first_rate_;
    return std::max(0.0, seconds - rest);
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

}  // namespace ostrel::media
