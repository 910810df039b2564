/*
 * Feeds samples into VuMeter's 10 ms windows and closes each full window. feed_block sends partial
 * frames one sample at a time through feed(), which tracks the channel position, and takes runs of
 * whole frames in bulk. Both paths add to the same per-side sums of squares, sample counts and
 * peaks, so they can be mixed within one window. When the frame count reaches the length set from
 * the rate, close_window stores the window in the rings, resets it, and writes the RMS over all
 * stored windows and the peak over the latest VU_PEAK_WINDOWS to the shared levels.
 */
#include "audio/vu_meter.h"

#include <algorithm>

namespace ostrel::audio {

void VuMeter::feed_block(const float* samples, std::size_t n, std::uint16_t channels, std::uint32_t sample_rate,
                         SharedLevels& levels) {
  set_rate(sample_rate);
  const std::size_t count = channels < 1 ? 1u : channels;
  std::size_t i = 0;
  while (i < n) {
    // The bulk path must start on a frame boundary, so a frame already half fed or a partial frame
    // at the end of the block goes through feed().
    if (frame_channel_ != 0 || n - i < count) {
      feed(samples[i++], channels, sample_rate, levels);
      continue;
    }
    // Whole frames up to the end of the window or of the block.
    const std::size_t room = window_frames_ < window_length_ ? window_length_ - window_frames_ : 1;
    const std::size_t frames = std::min<std::size_t>((n - i) / count, room);
    // The running sums and peaks are copied into locals for the loops and stored back once they
    // finish.
    double sum0 = window_sums_[0];
    double sum1 = window_sums_[1];
    float peak0 = window_peaks_[0];
    float peak1 = window_peaks_[1];
    const float* p = samples + i;
    const auto add = [](float s, double& sum, float& peak) {
      sum += static_cast<double>(s) * static_cast<double>(s);
      const float magnitude = std::fabs(s);
      if (magnitude > peak) peak = magnitude;
    };
    if (count == 1) {
      for (std::size_t f = 0; f < frames; ++f) add(p[f], sum0, peak0);
    } else if (count == 2) {
      for (std::size_t f = 0; f < frames; ++f) {
        add(p[2 * f], sum0, peak0);
        add(p[2 * f + 1], sum1, peak1);
      }
    } else {
      for (std::size_t f = 0; f < frames; ++f, p += count) {
        for (std::size_t c = 0; c < count; ++c) add(p[c], c % 2 == 0 ? sum0 : sum1, c % 2 == 0 ? peak0 : peak1);
      }
    }
    // Even channel indices are left, odd ones right (so a mono frame is all left).
    window_samples_[0] += frames * ((count + 1) / 2);
    window_samples_[1] += frames * (count / 2);
    window_sums_ = {sum0, sum1};
    window_peaks_ = {peak0, peak1};
    i += frames * count;
    window_frames_ += static_cast<std::uint32_t>(frames);
    // If samples remain in the block, the loop goes on and they start the next window.
    if (window_frames_ >= window_length_) close_window(channels, levels);
  }
}

void VuMeter::close_window(std::uint16_t channels, SharedLevels& levels) {
  for (unsigned side = 0; side < 2; ++side) {
    // A side that got no samples (the right one of a mono file) has a mean square of 0.
    const auto n = window_samples_[side];
    // Each slot holds that window's mean square; e.g. a sum of 4.41 over 441 samples stores 0.01.
    mean_square_rings_[side][ring_index_] = n > 0 ? window_sums_[side] / static_cast<double>(n) : 0.0;
    peak_rings_[side][ring_index_] = window_peaks_[side];
  }
  // After 30 windows the index wraps and overwrites the oldest slot; the count stops at
  // VU_WINDOWS.
  ring_index_ = (ring_index_ + 1) % VU_WINDOWS;
  ring_count_ = std::min(ring_count_ + 1, VU_WINDOWS);
  window_sums_ = {};
  window_samples_ = {};
  window_peaks_ = {};
  window_frames_ = 0;

  std::array<float, 2> rms{};
  std::array<float, 2> peak{};
  const unsigned peak_span = std::min(ring_count_, VU_PEAK_WINDOWS);
  for (unsigned side = 0; side < 2; ++side) {
    double sum = 0.0;
    float top = 0.0f;
    for (unsigned back = 1; back <= ring_count_; ++back) {
      // back = 1 is the slot just written, so the newest peak_span windows are the ones checked
      // for the peak.
      const unsigned slot = (ring_index_ + VU_WINDOWS - back) % VU_WINDOWS;
      sum += mean_square_rings_[side][slot];
      // A NaN peak is passed over: the comparison is false for it.
      if (back <= peak_span && peak_rings_[side][slot] > top) top = peak_rings_[side][slot];
    }
    // ring_count_ is at least 1 here because it was just raised. The RMS is the square root of the
    // mean of the window mean squares; e.g. 0.01 and 0.04 give sqrt(0.025) ≈ 0.158.
    rms[side] = static_cast<float>(std::sqrt(sum / static_cast<double>(ring_count_)));
    peak[side] = top;
  }
  // Mono or a zero count sends the left values to both sides, so the right meter does not read
  // silent.
  if (channels < 2) {
    levels.set_levels(rms[0], rms[0], peak[0], peak[0]);
  } else {
    levels.set_levels(rms[0], rms[1], peak[0], peak[1]);
  }
}

}  // namespace ostrel::audio
