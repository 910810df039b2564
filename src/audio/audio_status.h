#pragma once
// The records that carry the player's state out of the audio thread: the status snapshot every
// caller reads and the VU levels the decoding source writes.

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

#include "json/record.h"

namespace ostrel::audio {

// Linear amplitudes (1.0 = full scale) and the channel count of the file being decoded.
struct AudioLevels {
  float left = 0.0f;
  float right = 0.0f;
  float left_peak = 0.0f;
  float right_peak = 0.0f;
  std::uint16_t channels = 2;

  bool operator==(const AudioLevels&) const = default;
};

// The one levels record per audio thread, shared by the engine and every decoding source it
// opens. Each cell is read and written whole without a lock, so a reader may combine cells of two
// updates; that is accepted for a meter.
class SharedLevels {
 public:
  void set_levels(float left, float right, float left_peak, float right_peak) {
    left_.store(left, std::memory_order_relaxed);
    right_.store(right, std::memory_order_relaxed);
    left_peak_.store(left_peak, std::memory_order_relaxed);
    right_peak_.store(right_peak, std::memory_order_relaxed);
  }
  // The four levels to 0; the channel count stays.
  void zero_levels() { set_levels(0.0f, 0.0f, 0.0f, 0.0f); }
  void set_channels(std::uint16_t channels) { channels_.store(channels, std::memory_order_relaxed); }
  AudioLevels load() const;

 private:
  std::atomic<float> left_{0.0f};
  std::atomic<float> right_{0.0f};
  std::atomic<float> left_peak_{0.0f};
  std::atomic<float> right_peak_{0.0f};
  std::atomic<std::uint16_t> channels_{2};
};

// What every caller learns about playback. Field order is the JSON order.
struct AudioStatus {
  bool is_playing = false;
  double current_time = 0.0;  // seconds
  double duration = 0.0;      // seconds as given by the last successful load; 0 = unknown
  float volume = 1.0f;        // 0 to 1
  float speed = 1.0f;         // 0.25 to 3
  std::optional<std::string> current_track;  // the path exactly as it was loaded
  std::optional<AudioLevels> levels;         // present only while playing

  bool operator==(const AudioStatus&) const = default;
};

// The published status behind a reader-writer lock: the engine rewrites it whole, readers copy
// it whole, so nobody sees half of an update.
//
// It also counts the requests sent to the audio thread and those it already shows (a load or
// seek as soon as its target is shown, any other request once handled), so a reader that must
// not wait can tell whether the snapshot is as new as everything asked of the thread.
class StatusSnapshot {
 public:
  void write(const AudioStatus& status);
  AudioStatus read() const;

  // Before each request is put on the queue: counted after it, a request another thread sent in
  // between could be taken for this one, and the snapshot said to show a request it does not.
  void count_sent() { sent_.fetch_add(1, std::memory_order_acq_rel); }
  // When the request counted could not be put on the queue after all.
  void count_unsent() { sent_.fetch_sub(1, std::memory_order_acq_rel); }
  // By the audio thread, with the number of requests it has taken so far.
  void shows_through(std::uint64_t taken) { shown_.store(taken, std::memory_order_release); }
  // True when every request sent so far is shown.
  bool shows_all_sent() const {
    const std::uint64_t sent = sent_.load(std::memory_order_acquire);
    return shown_.load(std::memory_order_acquire) >= sent;
  }

 private:
  mutable std::shared_mutex mutex_;
  AudioStatus status_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> shown_{0};
};

// {"left":..,"right":..,"left_peak":..,"right_peak":..,"channels":N}; amplitudes as 32-bit floats,
// null when not finite.
void serialize_audio_levels(json::Writer& writer, const AudioLevels& levels);
// The status object the page receives, keys in field order, `levels` null when absent.
void serialize_audio_status(json::Writer& writer, const AudioStatus& status);
// serialize_audio_status as one compact text.
std::string audio_status_json(const AudioStatus& status);

}  // namespace ostrel::audio

// The JSON forms, written field by field in declared order.
template <>
struct ostrel::json::Codec<ostrel::audio::AudioLevels> : ostrel::json::RecordCodec<ostrel::audio::AudioLevels> {
  using L = ostrel::audio::AudioLevels;
  static constexpr std::string_view kName = "AudioLevels";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(required("left", &L::left), required("right", &L::right), required("left_peak", &L::left_peak),
                        required("right_peak", &L::right_peak), required("channels", &L::channels));
    return f;
  }
};

template <>
struct ostrel::json::Codec<ostrel::audio::AudioStatus> : ostrel::json::RecordCodec<ostrel::audio::AudioStatus> {
  using S = ostrel::audio::AudioStatus;
  static constexpr std::string_view kName = "AudioStatus";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        required("is_playing", &S::is_playing), required("current_time", &S::current_time),
        required("duration", &S::duration), required("volume", &S::volume), required("speed", &S::speed),
        required("current_track", &S::current_track), required("levels", &S::levels));
    return f;
  }
};
