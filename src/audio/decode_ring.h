#pragma once
// The samples a decoding thread makes ready ahead of the output thread: a ring of interleaved
// floats with one writer and one reader, and beside it the marks where their format changes.
// Neither side waits or locks; the writer never overwrites what the reader has not had.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ostrel::audio {

class DecodeRing {
 public:
  struct Format {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
  };
  // A stretch of ready samples, all of one format.
  struct Run {
    const float* samples = nullptr;
    std::size_t size = 0;
    std::optional<Format> format;  // set when it differs from the run before (always on the first)
  };
  // How many format changes may wait to be read at once.
  static constexpr std::size_t kFormatMarks = 64;

  // Room for `samples` samples, left uninitialised: only samples the writer has written are ever
  // read, and the pages are touched by the writer, not by whoever makes the ring.
  void make(std::size_t samples);

  // ---- the writer ----
  // Adds what fits of `count` samples at `from` (whole frames only) in the format given, which
  // may change only where `packet_start` says a new packet begins; how many went in, 0 when
  // there is no room yet.
  std::size_t write(const float* from, std::size_t count, Format format, bool packet_start);
  // Samples written so far, counted from the first.
  std::uint64_t written() const { return written_.load(std::memory_order_relaxed); }
  // After the last sample: nothing more is written.
  void finish() { finished_.store(true, std::memory_order_release); }

  // ---- the reader ----
  // Gives back the run handed out before and takes the next, at most `most` samples long; an
  // empty run when none is ready.
  Run next_run(std::size_t most);
  // The writer has finished and every sample it wrote has been read.
  bool drained() const {
    return finished_.load(std::memory_order_acquire) && read_pos_ >= written_.load(std::memory_order_acquire);
  }

 private:
  // From sample `start` on, the samples are of `format`.
  struct Mark {
    std::uint64_t start = 0;
    Format format;
  };

  std::unique_ptr<float[]> samples_;
  std::size_t size_ = 0;
  // Samples counted from the first one written; each side publishes its own count after the
  // samples (or the room) are there.
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> read_{0};
  std::array<Mark, kFormatMarks> marks_{};
  std::atomic<std::uint64_t> marks_written_{0};
  std::atomic<std::uint64_t> marks_read_{0};
  std::atomic<bool> finished_{false};  // set after the last sample is published

  // The writer's own.
  std::optional<Format> last_format_;

  // The reader's own.
  std::uint64_t read_pos_ = 0;   // samples read before the current run
  std::size_t run_size_ = 0;     // the current run's
  std::uint64_t mark_index_ = 0;  // the mark in effect
  bool format_applied_ = false;   // mark_index_ has been handed out
};

}  // namespace ostrel::audio
