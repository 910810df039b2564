#pragma once
// VU metering of the decoded samples before the volume: 10 ms windows of the file's own audio,
// RMS over the last 30 windows and peak over the last 10, written to the shared levels whenever a
// window closes.

#include <array>
#include <cmath>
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
    const unsigned count = channels < 1 ? 1u : channels;
    const unsigned side = (count == 1 || frame_channel_ % 2 == 0) ? 0u : 1u;
    window_sums_[side] += static_cast<double>(s) * static_cast<double>(s);
    // Written so that a NaN sample never becomes the peak.
    if (std::fabs(s) > window_peaks_[side]) window_peaks_[side] = std::fabs(s);
    frame_channel_ = (frame_channel_ + 1) % count;
    if (frame_channel_ != 0) return;
    ++window_frames_;
    const std::uint32_t window = sample_rate / 100 < 1 ? 1u : sample_rate / 100;
    if (window_frames_ < window) return;
    close_window(channels, levels);
  }

 private:
  void close_window(std::uint16_t channels, SharedLevels& levels);

  unsigned frame_channel_ = 0;
  std::array<double, 2> window_sums_{};
  std::array<float, 2> window_peaks_{};
  std::uint32_t window_frames_ = 0;
  std::array<std::array<double, VU_WINDOWS>, 2> mean_square_rings_{};
  std::array<std::array<float, VU_WINDOWS>, 2> peak_rings_{};
  unsigned ring_index_ = 0;
  unsigned ring_count_ = 0;
};

}  // namespace ostrel::audio
