#pragma once
// The audio thread's player: owns the output, the sink of the loaded book, the position clock,
// volume, speed and the playing flag, and answers the requests of AudioHandle one at a time.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/audio_output.h"
#include "audio/audio_status.h"
#include "audio/channel.h"
#include "audio/sample_source.h"
#include "base/result.h"
#include "media/frame_index_cache.h"

namespace ostrel::audio {

inline constexpr auto TICK_INTERVAL = std::chrono::milliseconds(40);
inline constexpr double END_MARGIN = 0.5;  // seconds
inline constexpr std::size_t COMMAND_QUEUE_CAPACITY = 64;

// One variant per player operation; each answered through its own one-slot reply queue except
// SetVolume and SetSpeed.
struct AudioCommand {
  struct Load {
    std::string path;
    double start;     // seconds
    double duration;  // seconds, 0 = unknown
    Sender<Status> reply;
  };
  struct Play {
    Sender<Status> reply;
  };
  struct Pause {
    Sender<Status> reply;
  };
  struct Toggle {
    Sender<Result<bool>> reply;
  };
  struct SeekTo {
    double seconds;
    Sender<Result<double>> reply;
  };
  struct SeekRelative {
    double delta;  // seconds, signed
    Sender<Result<double>> reply;
  };
  struct SetVolume {
    float volume;
  };
  struct SetSpeed {
    float speed;
  };
  struct GetStatus {
    Sender<AudioStatus> reply;
  };
  std::variant<Load, Play, Pause, Toggle, SeekTo, SeekRelative, SetVolume, SetSpeed, GetStatus> request;
};

// What the engine is built from; the defaults open SDL, FFmpeg (an MP3 seeking by its frame index
// from `indexes`) and the steady clock. Tests give their own output, sources and clock.
struct EngineDeps {
  using Clock = std::chrono::steady_clock;
  std::function<Result<std::unique_ptr<AudioOutput>>()> open_output;
  // `previous` is the source of the sink just dropped (or none), for the opener to reuse.
  std::function<Result<std::unique_ptr<SampleSource>>(const std::string& path, double start,
                                                      const std::shared_ptr<SharedLevels>& levels,
                                                      std::unique_ptr<SampleSource> previous)>
      open_source;
  std::function<Clock::time_point()> now;

  static EngineDeps defaults(std::shared_ptr<media::FrameIndexCache> indexes);
};

class AudioEngine {
 public:
  // Opens the output; when none opens, one warning line goes to the standard error stream and
  // every load tries again. Publishes nothing: the snapshot keeps the value it was made with.
  AudioEngine(Receiver<AudioCommand> commands, std::shared_ptr<StatusSnapshot> status, EngineDeps deps);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // The request loop: waits up to TICK_INTERVAL for a request (the wait starts again after each
  // one) and ticks when none came; returns once every sender is gone.
  void run();
  // One request, answered on its reply queue (an answer nobody waits for is dropped).
  void handle(AudioCommand command);
  // What a wait without requests does: while playing, fold the clock, apply the empty-sink end
  // rule and publish.
  void tick();

  Status load_track(const std::string& path, double start, double duration);
  Result<double> seek_to(double seconds);
  void accumulate_position();
  void publish_status();
  // A status built from the state as publish_status would write it.
  AudioStatus make_status() const;

 private:
  // Opens the book the status names again at its position, when a failed load or seek left no sink.
  Status reopen_named_book();
  Status play();
  void pause();
  Result<bool> toggle();
  void set_volume(float volume);
  void set_speed(float speed);
  void resume_playing();
  // Before a load or seek that may take long (a first walk of a long book on a slow disk): the
  // snapshot shows the place being loaded, so the status polls answered from it meanwhile, and
  // the position a pause or quit records from them, are the target's. Answers the snapshot as it
  // was, for a load that fails to put back.
  AudioStatus publish_pending(const std::string& path, double start, double duration, bool playing);
  // Stops and releases the sink; answers the source it played.
  std::unique_ptr<SampleSource> drop_sink();

  EngineDeps deps_;
  Receiver<AudioCommand> commands_;
  std::shared_ptr<StatusSnapshot> status_;
  std::uint64_t taken_ = 0;  // requests taken off the queue
  std::shared_ptr<SharedLevels> levels_ = std::make_shared<SharedLevels>();
  std::unique_ptr<AudioOutput> output_;
  std::shared_ptr<PlaybackSink> sink_;
  std::optional<std::string> current_path_;
  std::optional<EngineDeps::Clock::time_point> play_started_;
  double duration_ = 0.0;
  double position_ = 0.0;
  float volume_ = 1.0f;
  float speed_ = 1.0f;
  bool is_playing_ = false;
};

// The audio thread's body: the engine, then its loop until the queue closes.
void audio_thread_main(Receiver<AudioCommand> commands, std::shared_ptr<StatusSnapshot> status, EngineDeps deps);

}  // namespace ostrel::audio
