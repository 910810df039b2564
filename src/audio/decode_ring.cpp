/*
 * Hands decoded samples from one writer to one reader through counters that only grow. The writer
 * publishes written_ after copying samples, the reader publishes read_ when it gives a run back,
 * and free room is the size minus their gap. Format marks follow the same pattern, and each run
 * ends before the next mark.
 */
#include "audio/decode_ring.h"

#include <algorithm>

namespace ostrel::audio {

void DecodeRing::make(std::size_t samples) {
  size_ = samples;
  samples_ = std::make_unique_for_overwrite<float[]>(size_);
}

std::size_t DecodeRing::write(const float* from, std::size_t count, Format format, bool packet_start) {
  const std::uint64_t w = written_.load(std::memory_order_relaxed);
  // The counters never wrap, so with size 8, written 10 and read 5, room is 8 - 5 = 3.
  const std::uint64_t room = size_ - (w - read_.load(std::memory_order_acquire));
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, count));
  n -= n % std::max<std::size_t>(format.channels, 1);  // whole frames only
  const bool new_format = packet_start && (!last_format_ || last_format_->channels != format.channels ||
                                           last_format_->rate != format.rate);
  const std::uint64_t mw = marks_written_.load(std::memory_order_relaxed);
  // A new format waits for a free mark as samples wait for room.
  if (new_format && mw - marks_read_.load(std::memory_order_acquire) >= kFormatMarks) return 0;
  if (n == 0) return 0;
  if (new_format) {
    last_format_ = format;
    marks_[mw % kFormatMarks] = Mark{w, format};
    marks_written_.store(mw + 1, std::memory_order_release);
  }
  const std::size_t at = static_cast<std::size_t>(w % size_);
  // The copy is split at the ring's end: at 6 of 8 with n 5, two samples fill the end and three
  // wrap to the start.
  const std::size_t first = std::min(n, size_ - at);
  std::copy(from, from + first, samples_.get() + at);
  std::copy(from + first, from + n, samples_.get());
  written_.store(w + n, std::memory_order_release);
  return n;
}

DecodeRing::Run DecodeRing::next_run(std::size_t most) {
  // Giving back the previous run frees its room for the writer.
  read_pos_ += run_size_;
  run_size_ = 0;
  read_.store(read_pos_, std::memory_order_release);
  const std::uint64_t written = written_.load(std::memory_order_acquire);
  if (read_pos_ >= written) return {};
  Run run;
  // The format in effect from here (its mark was published before these samples were).
  const std::uint64_t marks = marks_written_.load(std::memory_order_acquire);
  bool changed = !format_applied_;
  // Moves past every mark whose start the reader has reached, so the last mark at or before
  // read_pos_ applies.
  while (mark_index_ + 1 < marks && marks_[(mark_index_ + 1) % kFormatMarks].start <= read_pos_) {
    ++mark_index_;
    changed = true;
  }
  if (changed) {
    run.format = marks_[mark_index_ % kFormatMarks].format;
    format_applied_ = true;
    marks_read_.store(mark_index_, std::memory_order_release);
  }
  std::uint64_t end = std::min<std::uint64_t>(written, read_pos_ + most);
  // A run never crosses the next format's start.
  if (mark_index_ + 1 < marks) end = std::min(end, marks_[(mark_index_ + 1) % kFormatMarks].start);
  const std::size_t at = static_cast<std::size_t>(read_pos_ % size_);
  // Nor does it wrap, so the caller gets one contiguous pointer.
  end = std::min<std::uint64_t>(end, read_pos_ + (size_ - at));
  run.samples = samples_.get() + at;
  run.size = run_size_ = static_cast<std::size_t>(end - read_pos_);
  return run;
}

}  // namespace ostrel::audio
