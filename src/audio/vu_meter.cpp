#include "audio/vu_meter.h"

#include <algorithm>

namespace ostrel::audio {

void VuMeter::close_window(std::uint16_t channels, SharedLevels& levels) {
  for (unsigned side = 0; side < 2; ++side) {
    mean_square_rings_[side][ring_index_] = window_sums_[side] / static_cast<double>(window_frames_);
    peak_rings_[side][ring_index_] = window_peaks_[side];
  }
  ring_index_ = (ring_index_ + 1) % VU_WINDOWS;
  ring_count_ = std::min(ring_count_ + 1, VU_WINDOWS);
  window_sums_ = {};
  window_peaks_ = {};
  window_frames_ = 0;

  std::array<float, 2> rms{};
  std::array<float, 2> peak{};
  const unsigned peak_span = std::min(ring_count_, VU_PEAK_WINDOWS);
  for (unsigned side = 0; side < 2; ++side) {
    double sum = 0.0;
    float top = 0.0f;
    for (unsigned back = 1; back <= ring_count_; ++back) {
      const unsigned slot = (ring_index_ + VU_WINDOWS - back) % VU_WINDOWS;
      sum += mean_square_rings_[side][slot];
      // A NaN peak is passed over: the comparison is false for it.
      if (back <= peak_span && peak_rings_[side][slot] > top) top = peak_rings_[side][slot];
    }
    rms[side] = static_cast<float>(std::sqrt(sum / static_cast<double>(ring_count_)));
    peak[side] = top;
  }
  if (channels < 2) {
    levels.set_levels(rms[0], rms[0], peak[0], peak[0]);
  } else {
    levels.set_levels(rms[0], rms[1], peak[0], peak[1]);
  }
}

}  // namespace ostrel::audio
