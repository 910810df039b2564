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
  // The next sample, or none when there is none to hand out: the source has ended for good, or
  // (see has_ended) it has none ready yet. Runs on the output thread; must not block or allocate.
  virtual std::optional<float> next_sample() = 0;
  // After next_sample() answered none: true when the source has ended for good, false when its
  // next sample is not ready yet (the sink plays silence meanwhile and asks again). A source
  // always has its frames ready whole, so this happens only between frames.
  virtual bool has_ended() const { return true; }
  // Both valid for the sample handed out last; read them after its frame's first sample.
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  // None when unknown.
  virtual std::optional<std::chrono::nanoseconds> total_duration() const = 0;
};

}  // namespace ostrel::audio
