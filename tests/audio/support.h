#pragma once
// Helpers shared by the playback tests: fixture paths and a source made of known samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/sample_source.h"

namespace ostrel::audio::testing {

inline std::string fixture(const std::string& name) {
  return std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/audio/" + name;
}

// Plays `samples` (interleaved) at a fixed format, then ends; counts what was pulled.
class ListSource final : public SampleSource {
 public:
  ListSource(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate)
      : samples_(std::move(samples)), channels_(channels), rate_(rate) {}
  std::optional<float> next_sample() override {
    if (pos_ >= samples_.size()) return std::nullopt;
    return samples_[pos_++];
  }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::optional<std::chrono::nanoseconds> total_duration() const override { return std::nullopt; }
  std::size_t pulled() const { return pos_; }

 private:
  std::vector<float> samples_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  std::size_t pos_ = 0;
};

// The next sample of a source pulled off the output thread: waits while the source has none
// ready yet (its decoding thread runs behind); none once it has ended.
inline std::optional<float> next_sample_waiting(SampleSource& src) {
  for (;;) {
    if (auto s = src.next_sample()) return s;
    if (src.has_ended()) return std::nullopt;
    std::this_thread::yield();
  }
}

// Hands a source's samples to a sink rendered off the device, waiting where the source runs
// behind, so that what a test renders does not depend on the decoding thread's pace.
class WaitingSource final : public SampleSource {
 public:
  explicit WaitingSource(std::unique_ptr<SampleSource> inner) : inner_(std::move(inner)) {}
  std::optional<float> next_sample() override { return next_sample_waiting(*inner_); }
  std::uint16_t channels() const override { return inner_->channels(); }
  std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
  std::optional<std::chrono::nanoseconds> total_duration() const override { return inner_->total_duration(); }

 private:
  std::unique_ptr<SampleSource> inner_;
};

// Writes a 16-bit PCM WAV file whose sample for (frame, channel) is `sample(frame, channel)`.
template <class F>
void write_wav(const std::filesystem::path& path, std::size_t frames, std::uint16_t channels, std::uint32_t rate,
               F sample) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto data_bytes = static_cast<std::uint32_t>(frames * channels * 2);
  out << "RIFF";
  put(36 + data_bytes, 4);
  out << "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * 2, 4);
  put(channels * 2u, 2);
  put(16, 2);
  out << "data";
  put(data_bytes, 4);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double v = std::clamp(static_cast<double>(sample(f, c)), -1.0, 32767.0 / 32768.0);
      put(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 32768.0))) & 0xffff, 2);
    }
  }
}

// `frames` frames of `channels` channels, every sample `value`.
inline std::vector<float> constant(std::size_t frames, std::uint16_t channels, float value) {
  return std::vector<float>(frames * channels, value);
}

}  // namespace ostrel::audio::testing
