/*
 * Runs the player on its own thread. run takes requests off the queue one at a time, handle
 * dispatches each to an operation, and most operations end by writing an AudioStatus into the
 * shared snapshot. The position is a clock, not a count of played samples: accumulate_position
 * folds the time since play_started_, times the speed, into position_, and it runs before the
 * changes to speed, playing state and position that depend on it. Loading and seeking both go
 * through load_track, which drops the current sink, hands its source to the opener for reuse and
 * builds a new paused sink. A failed load or seek writes back the snapshot saved by
 * publish_pending.
 */
#include "audio/audio_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "audio/decoding_source.h"

namespace ostrel::audio {
namespace {

// Ranges for set_volume and set_speed to clamp to: a volume of 1.7 becomes 1.0, and a speed of 5
// becomes 3.0.
constexpr float kMinVolume = 0.0f;
constexpr float kMaxVolume = 1.0f;
constexpr float kMinSpeed = 0.25f;
constexpr float kMaxSpeed = 3.0f;

// Where a load at `start` puts the position: not below 0 (a negative start would show a negative
// clock over sound that starts at 0), not past a known end.
double load_position(double start, double duration) {
  double position = start > 0 ? start : 0.0;  // NaN too
  // With a duration of 100, a start of 150 gives 100 and a start of -3 gives 0. An unknown
  // duration (0) leaves the start unbounded.
  if (duration > 0) position = std::min(position, duration);
  return position;
}

// An answer to an asker who stopped waiting is dropped without notice.
template <class T>
void answer(Sender<T>& reply, T value) {
  (void)reply.send(std::move(value));
}

}  // namespace

EngineDeps EngineDeps::defaults(std::shared_ptr<media::FrameIndexCache> indexes) {
  EngineDeps deps;
  deps.open_output = [] { return open_default_output(); };
  // The opener keeps the previous source only when it is a DecodingSource, and passes it to
  // DecodingSource::open for reuse. A source of any other kind is destroyed at the reset below.
  deps.open_source = [indexes = std::move(indexes)](const std::string& path, double start, const std::shared_ptr<SharedLevels>& levels,
                        std::unique_ptr<SampleSource> previous) -> Result<std::unique_ptr<SampleSource>> {
    std::unique_ptr<DecodingSource> reusable;
    if (auto* p = dynamic_cast<DecodingSource*>(previous.get())) {
      (void)previous.release();
      reusable.reset(p);
    }
    previous.reset();
    auto src = DecodingSource::open(path, start, levels, std::move(reusable), {}, indexes);
    if (!src) return src.failure();
    return std::unique_ptr<SampleSource>(std::move(src.value()));
  };
  deps.now = [] { return Clock::now(); };
  return deps;
}

AudioEngine::AudioEngine(Receiver<AudioCommand> commands, std::shared_ptr<StatusSnapshot> status, EngineDeps deps)
    : deps_(std::move(deps)), commands_(std::move(commands)), status_(std::move(status)) {
  // A failed open leaves output_ null, and load_track tries to open it again on the next load.
  auto output = deps_.open_output();
  if (output) {
    output_ = std::move(output.value());
  } else {
    std::fprintf(stderr, "Warning: Failed to initialize audio output stream: %s\n", output.error().c_str());
  }
}

// The source handed back by drop_sink is discarded here.
AudioEngine::~AudioEngine() { (void)drop_sink(); }

void AudioEngine::run() {
  for (;;) {
    // Each received request restarts the wait, so a tick comes only after TICK_INTERVAL passes
    // without a request.
    auto received = commands_.recv_timeout(TICK_INTERVAL);
    switch (received.outcome) {
      case RecvOutcome::Disconnected: return;
      case RecvOutcome::Timeout: tick(); break;
      case RecvOutcome::Value:
        // Counted before handling, so a publish_pending inside the request reports a count that
        // already includes it.
        ++taken_;
        handle(std::move(*received.value));
        status_->shows_through(taken_);
        break;
    }
  }
}

void AudioEngine::handle(AudioCommand command) {
  std::visit(
      [this](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, AudioCommand::Load>) {
          // The pending status shows the target while the load runs; `before` is what a failed
          // load writes back.
          const AudioStatus before = publish_pending(r.path, r.start, r.duration, false);
          Status loaded = load_track(r.path, r.start, r.duration);
          if (!loaded) status_->write(before);
          answer(r.reply, std::move(loaded));
        } else if constexpr (std::is_same_v<R, AudioCommand::Play>) {
          answer(r.reply, play());
        } else if constexpr (std::is_same_v<R, AudioCommand::Pause>) {
          // Pause cannot fail, so it always answers with an empty Status.
          pause();
          answer(r.reply, Status{});
        } else if constexpr (std::is_same_v<R, AudioCommand::Toggle>) {
          answer(r.reply, toggle());
        } else if constexpr (std::is_same_v<R, AudioCommand::SeekTo>) {
          answer(r.reply, seek_to(r.seconds));
        } else if constexpr (std::is_same_v<R, AudioCommand::SeekRelative>) {
          // Folds the elapsed play time first so the delta applies to the current position: at 30
          // s, a delta of -10 seeks to 20 s.
          accumulate_position();
          answer(r.reply, seek_to(position_ + r.delta));
        } else if constexpr (std::is_same_v<R, AudioCommand::SetVolume>) {
          // Volume and speed changes carry no reply queue; their effect shows only in the
          // published status.
          set_volume(r.volume);
        } else if constexpr (std::is_same_v<R, AudioCommand::SetSpeed>) {
          set_speed(r.speed);
        } else if constexpr (std::is_same_v<R, AudioCommand::GetStatus>) {
          // Folded first so that the answered position includes the play time since the last
          // request or tick.
          accumulate_position();
          answer(r.reply, make_status());
        }
      },
      command.request);
}

void AudioEngine::tick() {
  // While paused the position cannot change, so no status is published between requests.
  if (!is_playing_) return;
  accumulate_position();
  // The duration must be known: with a duration of 0, an empty sink never ends the book here.
  if (sink_ && sink_->empty() && duration_ > 0) {
    // The stream has ended: the book with it (the sink stays unpaused). Close to the listed end
    // that end stands; well before it (a book cut after it was listed) the decoded end is the
    // book's end, and the status says the length it now has.
    is_playing_ = false;
    // With a listed 600 s, a sink that empties at 599.8 s ends at 600 s. One that empties at 400
    // s, below 600 - END_MARGIN, sets the duration to 400 s.
    if (position_ < duration_ - END_MARGIN) duration_ = position_;
    position_ = duration_;
    play_started_.reset();
    levels_->zero_levels();
  }
  publish_status();
}

void AudioEngine::accumulate_position() {
  // No clock runs while paused or before the first play.
  if (!is_playing_ || !play_started_) return;
  const auto now = deps_.now();
  const double elapsed = std::chrono::duration<double>(now - *play_started_).count();
  // Elapsed wall time scales by the speed: 4 s at speed 1.5 advances the book by 6 s.
  position_ += static_cast<double>(speed_) * elapsed;
  // Reaching a known end stops playback and pauses the sink, so the position never passes the
  // duration.
  if (duration_ > 0 && position_ >= duration_) {
    position_ = duration_;
    is_playing_ = false;
    if (sink_) sink_->pause();
    levels_->zero_levels();
  }
  // Restarting the span at `now` makes each stretch of time count once.
  play_started_ = now;
}

std::unique_ptr<SampleSource> AudioEngine::drop_sink() {
  if (!sink_) return nullptr;
  // The sink answers the sources it held, and only the last of them is returned for the next
  // opener to reuse.
  auto sources = sink_->stop();
  if (output_) output_->release_sink(sink_);
  sink_.reset();
  if (sources.empty()) return nullptr;
  return std::move(sources.back());
}

Status AudioEngine::load_track(const std::string& path, double start, double duration) {
  // The old sink goes first so its source can be passed to open_source for reuse. The flags are
  // cleared even if the load then fails and leaves no sink.
  std::unique_ptr<SampleSource> previous = drop_sink();
  is_playing_ = false;
  play_started_.reset();
  levels_->zero_levels();

  if (!output_) {
    auto output = deps_.open_output();
    if (!output) return fail("Audio device error: " + output.error());
    output_ = std::move(output.value());
  }
  auto sink = output_->create_sink();
  if (!sink) return fail("Failed to create sink: " + sink.error());

  const double position = load_position(start, duration);
  auto source = deps_.open_source(path, position, levels_, std::move(previous));
  // On failure the fresh sink is stopped and returned to the output, sink_ stays empty, and
  // current_path_ still names the previous book, which reopen_named_book relies on.
  if (!source) {
    sink.value()->stop();
    output_->release_sink(sink.value());
    return source.failure();
  }
  sink_ = std::move(sink.value());
  // The sink is paused before the source is appended, so nothing plays until play or toggle.
  sink_->pause();
  sink_->append(std::move(source.value()));
  sink_->set_volume(volume_);
  sink_->set_speed(speed_);

  current_path_ = path;
  // The new book's path, duration and position are set only after everything has opened, so a
  // failed load keeps the old ones.
  duration_ = duration;
  position_ = position;
  play_started_.reset();
  is_playing_ = false;
  levels_->zero_levels();
  publish_status();
  return {};
}

// Clamped like a load position. A seek is a full reload of the current book at the target, and it
// resumes afterwards only if the book was playing before.
Result<double> AudioEngine::seek_to(double seconds) {
  double target = seconds > 0 ? seconds : 0.0;  // NaN too
  if (duration_ > 0) target = std::min(target, duration_);
  // Without a loaded book, only the stored position moves.
  if (!current_path_) {
    position_ = target;
    publish_status();
    return target;
  }
  const bool was_playing = is_playing_;
  const std::string path = *current_path_;
  const AudioStatus before = publish_pending(path, target, duration_, was_playing);
  if (Status loaded = load_track(path, target, duration_); !loaded) {
    // Writes back the snapshot from before the pending one. The sink is gone, so a later play or
    // toggle reopens the book through reopen_named_book.
    status_->write(before);
    return loaded.failure();
  }
  if (was_playing && sink_) {
    resume_playing();
    publish_status();
  }
  position_ = target;
  publish_status();
  return target;
}

// Needs a sink; callers reopen one first when it is missing. The clock started here is the one
// accumulate_position measures from.
void AudioEngine::resume_playing() {
  sink_->play();
  is_playing_ = true;
  play_started_ = deps_.now();
}

Status AudioEngine::reopen_named_book() {
  // A failed load or seek dropped the sink but the status still names the book before it:
  // playing opens that book again where it stood, as a seek would.
  if (!current_path_) return fail("No audio track loaded");
  const std::string path = *current_path_;
  // position_ and duration_ still hold the values from before the failed load or seek.
  return load_track(path, position_, duration_);
}

Status AudioEngine::play() {
  if (!sink_) {
    if (Status reopened = reopen_named_book(); !reopened) return reopened;
  }
  // Folds any running span first, so playing while already playing loses no time when
  // resume_playing restarts the clock.
  accumulate_position();
  resume_playing();
  publish_status();
  return {};
}

void AudioEngine::pause() {
  // The clock is folded before it stops, so the time up to the pause counts.
  accumulate_position();
  if (sink_) sink_->pause();
  is_playing_ = false;
  play_started_.reset();
  levels_->zero_levels();
  publish_status();
}

// Answers the new playing state: false after a pause and true after starting. A failed reopen
// answers with its failure.
Result<bool> AudioEngine::toggle() {
  if (is_playing_) {
    pause();
    return false;
  }
  if (!sink_) {
    if (Status reopened = reopen_named_book(); !reopened) return reopened.failure();
  }
  resume_playing();
  publish_status();
  return true;
}

void AudioEngine::set_volume(float volume) {
  if (std::isnan(volume)) return;  // no reading of a NaN is a volume
  volume_ = std::clamp(volume, kMinVolume, kMaxVolume);
  if (sink_) sink_->set_volume(volume_);
  publish_status();
}

void AudioEngine::set_speed(float speed) {
  accumulate_position();  // the time so far counts at the old speed
  // A NaN keeps the old speed, which is still applied to the sink and published.
  if (!std::isnan(speed)) speed_ = std::clamp(speed, kMinSpeed, kMaxSpeed);
  if (sink_) sink_->set_speed(speed_);
  publish_status();
}

AudioStatus AudioEngine::make_status() const {
  AudioStatus s;
  s.is_playing = is_playing_;
  s.current_time = position_;
  s.duration = duration_;
  s.volume = volume_;
  s.speed = speed_;
  s.current_track = current_path_;
  // Levels are included only while playing; otherwise the status carries none.
  if (is_playing_) s.levels = levels_->load();
  return s;
}

void AudioEngine::publish_status() { status_->write(make_status()); }

// The pending status starts from the current state and replaces the track, the duration, the
// clamped position and the playing flag; levels are dropped unless playing.
AudioStatus AudioEngine::publish_pending(const std::string& path, double start, double duration, bool playing) {
  AudioStatus before = status_->read();
  AudioStatus pending = make_status();
  pending.current_track = path;
  pending.duration = duration;
  pending.current_time = load_position(start, duration);
  pending.is_playing = playing;
  if (!playing) pending.levels.reset();
  status_->write(std::move(pending));
  // The request under way shows its target from here on.
  status_->shows_through(taken_);
  return before;
}

void audio_thread_main(Receiver<AudioCommand> commands, std::shared_ptr<StatusSnapshot> status, EngineDeps deps) {
  // The engine, with its output and sink, lives on the calling thread and is destroyed there when
  // run returns.
  AudioEngine engine(std::move(commands), std::move(status), std::move(deps));
  engine.run();
}

}  // namespace ostrel::audio
