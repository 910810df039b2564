#pragma once
// The output layer as the engine sees it: an open device that sinks are made on. The SDL device
// is one implementation; tests give the engine their own.

#include <memory>

#include "audio/playback_sink.h"
#include "base/result.h"

namespace ostrel::audio {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // A new sink that the device plays from now on, or the output layer's error text.
  virtual Result<std::shared_ptr<PlaybackSink>> create_sink() = 0;
  // The device stops pulling the sink; call after PlaybackSink::stop().
  virtual void release_sink(const std::shared_ptr<PlaybackSink>& sink) = 0;
};

// Opens the default output device in 32-bit float at its own rate and channel count, else the
// first other device that opens; else SDL's error text.
Result<std::unique_ptr<AudioOutput>> open_default_output();

}  // namespace ostrel::audio
