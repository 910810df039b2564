#pragma once
// The only way into the audio thread, usable from any thread: requests go over the bounded queue,
// the status is read fresh from the thread or, failing that, from the published snapshot.

#include <chrono>
#include <memory>
#include <string>

#include "audio/audio_engine.h"
#include "audio/audio_status.h"
#include "audio/channel.h"
#include "base/result.h"

namespace ostrel::audio {

inline constexpr auto STATUS_WAIT = std::chrono::milliseconds(50);

class AudioHandle {
 public:
  // Starts the audio thread (never joined; it opens the output itself) and returns at once.
  // Fails with "failed to spawn thread: {os error}"; start-up stops on that. Without deps, the
  // defaults with frame indexes of the engine's own.
  static Result<AudioHandle> spawn();
  static Result<AudioHandle> spawn(EngineDeps deps);

  // Loads paused at `start` seconds (clamped to 0..duration; duration 0 = unknown). Waits for the
  // thread without limit. Errors: "Audio device error: {}", "Failed to create sink: {}" and the
  // decoding source's texts.
  Status load(const std::string& path, double start, double duration);
  // "No audio track loaded" without a loaded book.
  Status play();
  // Always succeeds while the thread runs.
  Status pause();
  // The new playing flag; "No audio track loaded" when it would start and nothing is loaded.
  Result<bool> toggle();
  // The new position in seconds, or the reload's error text.
  Result<double> seek_to(double seconds);
  Result<double> seek_relative(double delta_seconds);
  // Sent without waiting; a closed queue drops them.
  void set_volume(float volume);
  void set_speed(float speed);
  // A fresh status when the thread answers within STATUS_WAIT, else the last published one.
  AudioStatus status();
  // Without waiting for a long request: the published status when it shows every request sent
  // so far (a load or seek under way shows its target), else status().
  AudioStatus status_now();

  // Every answered request fails with "sending on a disconnected channel" once the thread is
  // gone, and with "receiving on an empty and disconnected channel" if it drops the request.

 private:
  AudioHandle(Sender<AudioCommand> commands, std::shared_ptr<StatusSnapshot> status)
      : commands_(std::move(commands)), status_(std::move(status)) {}

  template <class Reply, class Request>
  Reply request(Request make);

  Sender<AudioCommand> commands_;
  std::shared_ptr<StatusSnapshot> status_;
};

}  // namespace ostrel::audio
