/*
 * Builds an AudioEngine whose dependencies are lambdas over the fixture's public fields, so a test
 * steers failures, source length and time by setting those fields before or between requests.
 * Every FakeOutput handed out shares one Shared record, so the sinks the engine creates stay
 * reachable through `output` for rendering and inspection. The engine is built on first use and
 * gets `snapshot` at that point. Requests run synchronously through handle() on the test thread,
 * and replies are read back from a one-slot channel.
 */
#pragma once
// An engine on a fake output (sinks that only the test renders), fake sources and a clock the
// test moves by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "support.h"

namespace ostrel::audio::testing {

// Every sink it makes is 48 kHz stereo whatever the source, and release_sink only counts calls.
class FakeOutput final : public AudioOutput {
 public:
  // Owned jointly by the fixture and each FakeOutput, so it outlives any output the engine drops
  // or replaces.
  struct Shared {
    std::vector<std::shared_ptr<PlaybackSink>> sinks;  // every sink made, newest last
    // While set, create_sink fails with this text and appends nothing to `sinks`.
    std::optional<std::string> sink_error;
    // A released sink stays in `sinks`; only this count records the release.
    int released = 0;
  };
  explicit FakeOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Result<std::shared_ptr<PlaybackSink>> create_sink() override {
    if (shared_->sink_error) return fail(*shared_->sink_error);
    shared_->sinks.push_back(std::make_shared<PlaybackSink>(48000, 2));
    return shared_->sinks.back();
  }
  void release_sink(const std::shared_ptr<PlaybackSink>&) override { ++shared_->released; }

 private:
  std::shared_ptr<Shared> shared_;
};

class EngineTest : public ::testing::Test {
 protected:
  using Clock = EngineDeps::Clock;

  EngineDeps deps() {
    EngineDeps d;
    // Every call counts in output_opens, including the ones that fail.
    d.open_output = [this]() -> Result<std::unique_ptr<AudioOutput>> {
      ++output_opens;
      if (output_error) return fail(*output_error);
      return std::unique_ptr<AudioOutput>(std::make_unique<FakeOutput>(output));
    };
    d.open_source = [this](const std::string& path, double start,
                           const std::shared_ptr<SharedLevels>&, std::unique_ptr<SampleSource>) -> Result<std::unique_ptr<SampleSource>> {
      // Recorded before the error check, so a failing open still shows up in `opened`.
      opened.push_back({path, start});
      if (auto it = source_errors.find(path); it != source_errors.end()) return fail(it->second);
      // source_frames is read at each open, so changing it affects only later opens.
      return std::unique_ptr<SampleSource>(std::make_unique<ListSource>(constant(source_frames, 2, 0.5f), 2, 48000));
    };
    // Captures the fixture, so advance() moves the engine's clock without the engine being told.
    d.now = [this] { return now; };
    return d;
  }

  AudioEngine& engine() {
    if (!engine_) engine_ = std::make_unique<AudioEngine>(std::move(receiver_), snapshot, deps());
    return *engine_;
  }

  void advance(double seconds) {
    // duration_cast truncates any part of the seconds below one tick of Clock.
    now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  // Sends one request through handle() and returns its answer.
  template <class Reply, class Make>
  Reply ask(Make make) {
    // One slot is enough: each request carries exactly one reply sender.
    auto [tx, rx] = bounded_channel<Reply>(1);
    engine().handle(AudioCommand{make(std::move(tx))});
    // A zero timeout works only because handle() answers before returning; a reply that was not
    // sent fails the expectation below.
    auto got = rx.recv_timeout(std::chrono::seconds(0));
    EXPECT_EQ(got.outcome, RecvOutcome::Value);
    return std::move(*got.value);
  }
  Status load(const std::string& path, double start, double duration) {
    return ask<Status>([&](Sender<Status> r) { return AudioCommand::Load{path, start, duration, std::move(r)}; });
  }
  Status play() { return ask<Status>([](Sender<Status> r) { return AudioCommand::Play{std::move(r)}; }); }
  Status pause() { return ask<Status>([](Sender<Status> r) { return AudioCommand::Pause{std::move(r)}; }); }
  Result<bool> toggle() {
    return ask<Result<bool>>([](Sender<Result<bool>> r) { return AudioCommand::Toggle{std::move(r)}; });
  }
  Result<double> seek_to(double s) {
    return ask<Result<double>>([&](Sender<Result<double>> r) { return AudioCommand::SeekTo{s, std::move(r)}; });
  }
  Result<double> seek_relative(double d) {
    return ask<Result<double>>([&](Sender<Result<double>> r) { return AudioCommand::SeekRelative{d, std::move(r)}; });
  }
  // These commands carry no sender, so nothing is waited for; their effect shows in the snapshot.
  void set_volume(float v) { engine().handle(AudioCommand{AudioCommand::SetVolume{v}}); }
  void set_speed(float v) { engine().handle(AudioCommand{AudioCommand::SetSpeed{v}}); }
  AudioStatus status() {
    return ask<AudioStatus>([](Sender<AudioStatus> r) { return AudioCommand::GetStatus{std::move(r)}; });
  }
  // The newest sink, or null before the engine has made any.
  std::shared_ptr<PlaybackSink> sink() { return output->sinks.empty() ? nullptr : output->sinks.back(); }

  Clock::time_point now{std::chrono::seconds(1000)};
  std::shared_ptr<FakeOutput::Shared> output = std::make_shared<FakeOutput::Shared>();
  std::optional<std::string> output_error;
  int output_opens = 0;
  std::map<std::string, std::string> source_errors;
  std::vector<std::pair<std::string, double>> opened;
  std::size_t source_frames = 48000;
  std::shared_ptr<StatusSnapshot> snapshot = std::make_shared<StatusSnapshot>();

 private:
  // Declared before receiver_ so it is initialised first; the sender half stays here, keeping the
  // channel connected for the engine's lifetime.
  std::pair<Sender<AudioCommand>, Receiver<AudioCommand>> channel_ = bounded_channel<AudioCommand>(64);
  Receiver<AudioCommand> receiver_ = std::move(channel_.second);
  std::unique_ptr<AudioEngine> engine_;
};

}  // namespace ostrel::audio::testing
