#include "audio/playback_sink.h"

#include <algorithm>
#include <utility>

namespace ostrel::audio {

PlaybackSink::PlaybackSink(std::uint32_t device_rate_hz, std::uint16_t device_channels)
    : device_rate_hz_(device_rate_hz > 0 ? device_rate_hz : 48000),
      device_channels_(static_cast<std::uint16_t>(
          std::clamp<std::size_t>(device_channels, 1, kMaxDeviceChannels))) {}

void PlaybackSink::append(std::unique_ptr<SampleSource> source) {
  if (!source) return;
  std::lock_guard lock(mutex_);
  // Sources already played are released here, on the control thread.
  if (current_ > 0) {
    sources_.erase(sources_.begin(), sources_.begin() + static_cast<std::ptrdiff_t>(current_));
    current_ = 0;
  }
  sources_.push_back(std::move(source));
  appended_.fetch_add(1);
}

std::vector<std::unique_ptr<SampleSource>> PlaybackSink::stop() {
  stopped_.store(true);
  std::vector<std::unique_ptr<SampleSource>> released;
  std::lock_guard lock(mutex_);
  released.swap(sources_);
  ended_.fetch_add(appended_.load() - ended_.load());
  current_ = 0;
  primed_ = false;
  have_a_ = false;
  shifted_ = false;
  return released;
}

void PlaybackSink::render(float* out, std::size_t frames) noexcept {
  const std::size_t samples = frames * device_channels_;
  if (paused_.load() || stopped_.load() || empty()) {
    std::fill(out, out + samples, 0.0f);
    return;
  }
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    std::fill(out, out + samples, 0.0f);
    return;
  }
  try {
    render_locked(out, frames);
  } catch (...) {
    // A source that throws ends like one that ran dry; the device never sees an exception.
    std::fill(out, out + samples, 0.0f);
    ended_.store(appended_.load());
    current_ = sources_.size();
    primed_ = false;
    have_a_ = false;
    shifted_ = false;
  }
}

namespace {

// Surround to stereo in the decoder's channel order (front left, front right, centre, then
// LFE from six channels on, then the surround pairs): the centre, where narration sits, goes to
// both sides at -3 dB, the LFE is left out, the surrounds alternate left and right at -3 dB.
// Each side is scaled by its weights so the mix cannot clip.
void downmix_to_stereo(const std::array<float, kMaxDeviceChannels>& in, std::size_t kept, std::size_t channels,
                       std::array<float, kMaxDeviceChannels>& frame) {
  constexpr double kSide = 0.7071067811865476;
  double left = in[0], right = in[1], left_weight = 1, right_weight = 1;
  left += kSide * in[2];
  right += kSide * in[2];
  left_weight += kSide;
  right_weight += kSide;
  bool to_left = true;
  for (std::size_t c = 3; c < kept; ++c) {
    if (c == 3 && channels >= 6) continue;  // LFE
    (to_left ? left : right) += kSide * in[c];
    (to_left ? left_weight : right_weight) += kSide;
    to_left = !to_left;
  }
  frame[0] = static_cast<float>(left / left_weight);
  frame[1] = static_cast<float>(right / right_weight);
}

}  // namespace

PlaybackSink::Pull PlaybackSink::pull_frame(Frame& frame, std::uint32_t& rate) {
  while (current_ < sources_.size()) {
    SampleSource& src = *sources_[current_];
    const auto first = src.next_sample();
    if (!first && !src.has_ended()) return Pull::Wait;
    if (first) {
      // The frame's format is known once its first sample is out (a new packet may change it).
      const std::size_t channels = std::max<std::uint16_t>(src.channels(), 1);
      rate = src.sample_rate() > 0 ? src.sample_rate() : 44100;
      std::array<float, kMaxDeviceChannels> in{};
      in[0] = *first;
      double sum = *first;
      bool whole = true;
      for (std::size_t c = 1; c < channels; ++c) {
        const auto s = src.next_sample();
        if (!s) {
          whole = false;
          break;
        }
        if (c < kMaxDeviceChannels) in[c] = *s;
        sum += *s;
      }
      if (whole) {
        const std::size_t kept = std::min(channels, kMaxDeviceChannels);
        if (device_channels_ == 1) {
          frame[0] = static_cast<float>(sum / static_cast<double>(channels));
        } else if (device_channels_ == 2 && channels > 2) {
          downmix_to_stereo(in, kept, channels, frame);
        } else {
          for (std::size_t d = 0; d < device_channels_; ++d) {
            frame[d] = channels == 1 ? in[0] : (d < kept ? in[d] : 0.0f);
          }
        }
        return Pull::Frame;
      }
    }
    // This source has ended (a cut-off last frame is dropped); go on with the next.
    ++current_;
    ended_.fetch_add(1);
  }
  return Pull::End;
}

PlaybackSink::Pull PlaybackSink::pull_controlled(Frame& frame, std::uint32_t& rate, bool& go_on) {
  const Pull pulled = pull_frame(frame, rate);
  if (pulled != Pull::Frame) return pulled;
  if (control_left_ > 1) {
    --control_left_;
    return pulled;
  }
  control_left_ = std::max<std::uint32_t>(rate / 200, 1);
  volume_now_ = volume_.load();
  speed_now_ = speed_.load();
  go_on = !paused_.load() && !stopped_.load();
  return pulled;
}

void PlaybackSink::render_locked(float* out, std::size_t frames) {
  if (!primed_ && !have_a_) {
    // A new start: the controls as they stand now.
    volume_now_ = volume_.load();
    speed_now_ = speed_.load();
    control_left_ = 0;
  }
  const std::size_t ch = device_channels_;
  std::size_t i = 0;
  bool go_on = true;
  Pull pulled = Pull::Frame;
  std::uint32_t rate = 0;
  while (i < frames && go_on) {
    if (!primed_) {
      if (!have_a_) {
        pulled = pull_controlled(a_, rate, go_on);
        if (pulled != Pull::Frame) break;
        have_a_ = true;
        b_ = a_;
        b_rate_ = rate;
        if (!go_on) break;
      }
      pulled = pull_controlled(b_, rate, go_on);
      if (pulled == Pull::Wait) break;
      if (pulled == Pull::Frame) b_rate_ = rate;
      have_a_ = false;
      primed_ = true;
      frac_ = 0.0;
      continue;  // a control point may have come
    }
    if (frac_ >= 1.0) {
      if (!shifted_) {
        a_ = b_;
        shifted_ = true;
      }
      pulled = pull_controlled(b_, rate, go_on);
      if (pulled == Pull::Wait) break;
      if (pulled == Pull::End) {
        primed_ = false;
        shifted_ = false;
        break;
      }
      shifted_ = false;
      frac_ -= 1.0;
      b_rate_ = rate;
      continue;
    }
    float* o = out + i * ch;
    const float t = static_cast<float>(frac_);
    for (std::size_t c = 0; c < ch; ++c) o[c] = (a_[c] + (b_[c] - a_[c]) * t) * volume_now_;
    frac_ += static_cast<double>(b_rate_) * speed_now_ / static_cast<double>(device_rate_hz_);
    ++i;
  }
  if (pulled == Pull::Wait) underruns_.fetch_add(1);
  std::fill(out + i * ch, out + frames * ch, 0.0f);
}

}  // namespace ostrel::audio
