#pragma once
// The playback sink: queued float sources played one after the other, converted to the device's
// rate (source rate x speed, linear interpolation) and channel count, then scaled by the volume.
// render() is the whole output path and needs no device, so tests drive it directly.
// Pause, volume, speed and stop take effect at control points every 5 ms of the source's samples.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/sample_source.h"

namespace ostrel::audio {

inline constexpr std::size_t kMaxDeviceChannels = 8;

class PlaybackSink {
 public:
  // A sink starts playing (not paused), volume 1, speed 1. Channels are limited to 1..8.
  PlaybackSink(std::uint32_t device_rate_hz, std::uint16_t device_channels);
  PlaybackSink(const PlaybackSink&) = delete;
  PlaybackSink& operator=(const PlaybackSink&) = delete;

  // Controls, from any thread; render() applies them at its next control point.
  void append(std::unique_ptr<SampleSource> source);
  void play() { paused_.store(false); }
  void pause() { paused_.store(true); }
  bool is_paused() const { return paused_.load(); }
  void set_volume(float volume) { volume_.store(volume); }
  void set_speed(float speed) { speed_.store(speed); }
  // Ends playback for good and hands the sources back, so they are released on the calling
  // thread, never the device's.
  std::vector<std::unique_ptr<SampleSource>> stop();
  // Every appended source has ended (or none was appended).
  bool empty() const { return ended_.load() == appended_.load(); }

  // Writes `frames` interleaved frames of the device's channel count. Paused, stopped or empty:
  // silence, and nothing is pulled; a source that has no sample ready yet is waited for with
  // silence. Allocates, blocks and throws nothing of its own; the sources it pulls must not
  // either (DecodingSource only copies what its decoding thread made ready).
  void render(float* out, std::size_t frames) noexcept;
  // How many render calls ran short because a source had no sample ready (a dropout).
  std::size_t underruns() const { return underruns_.load(); }

  std::uint32_t device_rate_hz() const { return device_rate_hz_; }
  std::uint16_t device_channels() const { return device_channels_; }

 private:
  using Frame = std::array<float, kMaxDeviceChannels>;
  enum class Pull { Frame, Wait, End };
  Pull pull_frame(Frame& frame, std::uint32_t& rate);
  // One source frame into `frame`; at every 5 ms of them, a control point: false when it finds
  // the sink paused or stopped.
  Pull pull_controlled(Frame& frame, std::uint32_t& rate, bool& go_on);
  void render_locked(float* out, std::size_t frames);

  const std::uint32_t device_rate_hz_;
  const std::uint16_t device_channels_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<float> volume_{1.0f};
  std::atomic<float> speed_{1.0f};
  std::atomic<std::size_t> appended_{0};
  std::atomic<std::size_t> ended_{0};
  std::atomic<std::size_t> underruns_{0};

  // Guarded by mutex_; render() only tries it, so a control call costs a buffer of silence at
  // most and never stalls the device.
  std::mutex mutex_;
  std::vector<std::unique_ptr<SampleSource>> sources_;
  std::size_t current_ = 0;
  // Interpolation state: the output lies between `a_` and `b_` at `frac_`. Kept across calls, so
  // a pause or a source that runs behind resumes exactly where it left off.
  Frame a_{};
  Frame b_{};
  std::uint32_t b_rate_ = 0;
  double frac_ = 0.0;
  bool primed_ = false;   // a_ and b_ hold frames
  bool have_a_ = false;   // while priming: a_ holds a frame, b_ is still to come
  bool shifted_ = false;  // b_ moved into a_; the next b_ is still to come
  // Controls as read at the last control point, and the source frames until the next one.
  float volume_now_ = 1.0f;
  double speed_now_ = 1.0;
  std::uint32_t control_left_ = 0;
};

}  // namespace ostrel::audio
