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
#include "support/wav.h"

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

using test_support::write_wav;

// `frames` frames of `channels` channels, every sample `value`.
inline std::vector<float> constant(std::size_t frames, std::uint16_t channels, float value) {
  return std::vector<float>(frames * channels, value);
}

}  // namespace ostrel::audio::testing
