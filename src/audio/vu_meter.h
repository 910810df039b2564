#pragma once
// VU metering of the decoded samples before the volume: 10 ms windows of the file's own audio,
// RMS over the last 30 windows and peak over the last 10, written to the shared levels whenever a
// window closes.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "audio/audio_status.h"

namespace ostrel::audio {

inline constexpr unsigned VU_WINDOWS = 30;
inline constexpr unsigned VU_PEAK_WINDOWS = 10;

class VuMeter {
 public:
  // One sample on its way to the sink, with the source's channel count and rate as they stand
  // at that sample. Allocates nothing.
  void feed(float s, std::uint16_t channels, std::uint32_t sample_rate, SharedLevels& levels) {
    set_rate(sample_rate);
    const unsigned count = channels < 1 ? 1u : channels;
    const unsigned side = (count == 1 || frame_channel_ % 2 == 0) ? 0u : 1u;
    window_sums_[side] += static_cast<double>(s) * static_cast<double>(s);
    ++window_samples_[side];
    // Written so that a NaN sample never becomes the peak.
    const float magnitude = std::fabs(s);
    if (magnitude > window_peaks_[side]) window_peaks_[side] = magnitude;
    // The next channel index wraps at the count (a count that shrank mid-frame wraps too).
    if (++frame_channel_ < count) return;
    frame_channel_ = 0;
    if (++window_frames_ < window_length_) return;
    close_window(channels, levels);
  }

  // The same as feed() for each of `n` samples in turn, in one pass: the samples share one
  // channel count and rate.
  void feed_block(const float* samples, std::size_t n, std::uint16_t channels, std::uint32_t sample_rate,
                  SharedLevels& levels);

  // How many more samples of this format close the current window (at least 1).
  std::size_t samples_to_close(std::uint16_t channels, std::uint32_t sample_rate) {
    set_rate(sample_rate);
    const std::size_t count = channels < 1 ? 1u : channels;
    const std::size_t frames = window_frames_ < window_length_ ? window_length_ - window_frames_ : 1;
    const std::size_t samples = frames * count;
    return samples > frame_channel_ ? samples - frame_channel_ : 1;
  }

 private:
  void set_rate(std::uint32_t sample_rate) {
    if (sample_rate == window_rate_) return;
    window_rate_ = sample_rate;
    window_length_ = sample_rate / 100 < 1 ? 1u : sample_rate / 100;
  }
  void close_window(std::uint16_t channels, SharedLevels& levels);

  unsigned frame_channel_ = 0;
  std::array<double, 2> window_sums_{};
  // Samples summed per side: with more than two channels a side gets several per frame.
  std::array<std::uint64_t, 2> window_samples_{};
  std::array<float, 2> window_peaks_{};
  std::uint32_t window_frames_ = 0;
  std::uint32_t window_rate_ = 0;    // the rate window_length_ was computed for
  std::uint32_t window_length_ = 1;  // frames: the rate / 100, at least 1
  std::array<std::array<double, VU_WINDOWS>, 2> mean_square_rings_{};
  std::array<std::array<float, VU_WINDOWS>, 2> peak_rings_{};
  unsigned ring_index_ = 0;
  unsigned ring_count_ = 0;
};

}  // namespace ostrel::audio
