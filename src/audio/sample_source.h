#pragma once
// What the playback sink pulls: interleaved 32-bit float samples whose channel count and rate may
// change at any frame (no frame boundaries are announced).

#include <chrono>
#include <cstdint>
#include <optional>

namespace ostrel::audio {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // The next sample, or none once the source has ended for good. Runs on the output thread.
  virtual std::optional<float> next_sample() = 0;
  // Both valid for the sample handed out last; read them after its frame's first sample.
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  // None when unknown.
  virtual std::optional<std::chrono::nanoseconds> total_duration() const = 0;
};

}  // namespace ostrel::audio
