#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "audio/audio_handle.h"
#include "engine_fixture.h"

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;
using testing::FakeOutput;
using testing::fixture;

EngineDeps fake_deps(std::shared_ptr<FakeOutput::Shared> output) {
  EngineDeps d = EngineDeps::defaults(std::make_shared<media::FrameIndexCache>());
  d.open_output = [output]() -> Result<std::unique_ptr<AudioOutput>> {
    return std::unique_ptr<AudioOutput>(std::make_unique<FakeOutput>(output));
  };
  d.open_source = [](const std::string&, double, const std::shared_ptr<SharedLevels>&, std::unique_ptr<SampleSource>)
      -> Result<std::unique_ptr<SampleSource>> {
    return std::unique_ptr<SampleSource>(std::make_unique<testing::ListSource>(testing::constant(4800, 2, 0.5f), 2, 48000));
  };
  return d;
}

// Loading "/slow.mp3", or any file at 1,000 s or later (a first seek that walks a long book on
// a slow disk), holds the audio thread until `released` is ready; `holding` is set once it does.
// Such a load of "/missing.mp3" then fails.
struct SlowLoad {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::shared_ptr<std::promise<void>> hold = std::make_shared<std::promise<void>>();
  std::future<void> holding = hold->get_future();

  EngineDeps deps() const {
    EngineDeps d = fake_deps(std::make_shared<FakeOutput::Shared>());
    d.open_source = [released = released, hold = hold](const std::string& path, double start, const std::shared_ptr<SharedLevels>&,
                                                       std::unique_ptr<SampleSource>) -> Result<std::unique_ptr<SampleSource>> {
      if (path == "/slow.mp3" || start >= 1000) {
        hold->set_value();
        released.wait();
      }
      if (path == "/missing.mp3") return fail("Cannot open file: No such file or directory");
      return std::unique_ptr<SampleSource>(std::make_unique<testing::ListSource>(testing::constant(10, 1, 0.5f), 1, 8000));
    };
    return d;
  }
};

TEST(AudioHandle, AnswersInRequestOrder) {
  auto handle = AudioHandle::spawn(fake_deps(std::make_shared<FakeOutput::Shared>()));
  ASSERT_TRUE(handle) << handle.error();
  handle->set_volume(0.25f);
  handle->set_speed(9.0f);
  AudioStatus s = handle->status();
  EXPECT_EQ(s.volume, 0.25f) << "the unanswered request came first";
  EXPECT_EQ(s.speed, 3.0f);
  ASSERT_TRUE(handle->load("/book.m4b", 12.0, 60.0));
  Result<bool> t = handle->toggle();
  ASSERT_TRUE(t);
  EXPECT_TRUE(*t);
  Result<double> r = handle->seek_relative(-20.0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 0.0);
  ASSERT_TRUE(handle->pause());
  s = handle->status();
  EXPECT_EQ(s.current_track, "/book.m4b");
  EXPECT_FALSE(s.is_playing);
  EXPECT_LT(s.current_time, 1.0);
}

TEST(AudioHandle, StatusFallsBackToTheSnapshotWhileTheThreadIsBusy) {
  SlowLoad slow;
  auto handle = AudioHandle::spawn(slow.deps());
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->load("/fast.mp3", 5.0, 100.0));
  ASSERT_TRUE(handle->play());
  auto loading = std::async(std::launch::async, [&] { return handle->load("/slow.mp3", 7.0, 10.0); });
  slow.holding.wait();
  const AudioStatus s = handle->status();
  EXPECT_EQ(s.current_track, "/slow.mp3") << "the snapshot shows the book being loaded";
  EXPECT_EQ(s.current_time, 7.0);
  EXPECT_EQ(s.duration, 10.0);
  EXPECT_FALSE(s.is_playing) << "a load leaves the book paused";
  slow.release.set_value();
  ASSERT_TRUE(loading.get());
  EXPECT_EQ(handle->status().current_track, "/slow.mp3");
}

// While a slow first seek or resume runs, every status answered from the snapshot shows the
// place being loaded, so a pause or a quit meanwhile records it; a load that fails puts the
// snapshot back as it was.
TEST(AudioHandle, TheSnapshotShowsThePlaceBeingLoaded) {
  struct Case {
    const char* name;
    bool playing;                // before the slow request
    std::function<void(AudioHandle&)> slow;
    std::optional<std::string> track;  // the snapshot meanwhile
    double time;
    bool shows_playing;
    double duration;
  };
  const Case cases[] = {
      {"a seek while playing", true, [](AudioHandle& h) { (void)h.seek_to(30000.0); }, "/book.mp3", 30000.0, true, 36000.0},
      {"a seek while paused", false, [](AudioHandle& h) { (void)h.seek_to(30000.0); }, "/book.mp3", 30000.0, false, 36000.0},
      {"a relative seek", false, [](AudioHandle& h) { (void)h.seek_relative(2000.0); }, "/book.mp3", 2002.0, false, 36000.0},
      {"a seek past the end", false, [](AudioHandle& h) { (void)h.seek_to(99999.0); }, "/book.mp3", 36000.0, false, 36000.0},
      {"a resume at 90 %", true, [](AudioHandle& h) { (void)h.load("/other.mp3", 32400.0, 36000.0); }, "/other.mp3", 32400.0, false, 36000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowLoad slow;
    auto handle = AudioHandle::spawn(slow.deps());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->load("/book.mp3", 2.0, 36000.0));
    if (c.playing) {
      ASSERT_TRUE(handle->play());
    }
    auto pending = std::async(std::launch::async, [&] { c.slow(*handle); });
    slow.holding.wait();
    const AudioStatus s = handle->status();
    EXPECT_EQ(s.current_track, c.track);
    EXPECT_EQ(s.current_time, c.time);
    EXPECT_EQ(s.is_playing, c.shows_playing);
    EXPECT_EQ(s.duration, c.duration);
    slow.release.set_value();
    pending.get();
  }

  SlowLoad slow;
  auto handle = AudioHandle::spawn(slow.deps());
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->load("/book.mp3", 2.0, 36000.0));
  const AudioStatus before = handle->status();
  auto failing = std::async(std::launch::async, [&] { return handle->load("/missing.mp3", 1500.0, 5000.0); });
  slow.holding.wait();
  EXPECT_EQ(handle->status().current_track, "/missing.mp3");
  slow.release.set_value();
  EXPECT_FALSE(failing.get());
  const AudioStatus after = handle->status();
  EXPECT_EQ(after.current_track, before.current_track) << "the engine keeps the previous book's place";
  EXPECT_EQ(after.current_time, before.current_time);
  EXPECT_EQ(after.duration, before.duration);
}

TEST(AudioHandle, StatusStaysWithinItsLimitWhenALongLoadFillsTheQueue) {
  SlowLoad slow;
  auto handle = AudioHandle::spawn(slow.deps());
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->load("/fast.mp3", 5.0, 100.0));
  auto loading = std::async(std::launch::async, [&] { return handle->load("/slow.mp3", 0.0, 10.0); });
  slow.holding.wait();
  // Twice the queue's room of status requests while the load holds the thread: each answers
  // from the snapshot, none waits for room in the queue.
  auto asking = std::async(std::launch::async, [&] {
    int answered = 0;
    for (std::size_t i = 0; i < 2 * COMMAND_QUEUE_CAPACITY; ++i) {
      if (handle->status().current_track == "/slow.mp3") ++answered;
    }
    return answered;
  });
  // Generous: only a status that waits for the load (which never ends until released) misses it.
  const bool done = asking.wait_for(60s) == std::future_status::ready;
  slow.release.set_value();
  ASSERT_TRUE(done) << "a status request waited for room in the queue";
  EXPECT_EQ(asking.get(), static_cast<int>(2 * COMMAND_QUEUE_CAPACITY));
  ASSERT_TRUE(loading.get());
  EXPECT_EQ(handle->status().current_track, "/slow.mp3");
}

TEST(AudioHandle, AGoneThreadFailsEveryAnsweredRequest) {
  EngineDeps d = fake_deps(std::make_shared<FakeOutput::Shared>());
  d.open_output = []() -> Result<std::unique_ptr<AudioOutput>> { throw std::runtime_error("engine failed"); };
  auto handle = AudioHandle::spawn(std::move(d));
  ASSERT_TRUE(handle);
  // The first request may be queued before the thread is gone; it is dropped unanswered.
  Status first = handle->play();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error() == "sending on a disconnected channel" ||
              first.error() == "receiving on an empty and disconnected channel")
      << first.error();
  const Status load = handle->load("/a.mp3", 0, 0);
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error(), "sending on a disconnected channel");
  Result<double> seek = handle->seek_to(3.0);
  ASSERT_FALSE(seek);
  EXPECT_EQ(seek.error(), "sending on a disconnected channel");
  handle->set_volume(0.5f);
  handle->set_speed(2.0f);
  EXPECT_EQ(handle->status(), AudioStatus{}) << "the last published snapshot";
}

// Through SDL's dummy driver in real time: the device thread pulls the sink as a sound card
// would. The product never chooses a driver; only these tests do.
class AudioRealtime : public ::testing::Test {
 protected:
  // One audio thread for the suite: the dummy driver opens one device per process.
  static void SetUpTestSuite() {
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto spawned = AudioHandle::spawn();
    ASSERT_TRUE(spawned) << spawned.error();
    handle_ = new AudioHandle(std::move(spawned.value()));
  }
  static void TearDownTestSuite() {
    delete handle_;
    handle_ = nullptr;
  }

  // Plays `file` with the given duration until playback stops; the wall time it took.
  static double play_to_end(const std::string& file, double duration) {
    AudioHandle& h = *handle_;
    const Status loaded = h.load(file, 0.0, duration);
    EXPECT_TRUE(loaded) << loaded.error();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(h.play());
    // Polling slower than the 40 ms tick lets ticks (and the empty-sink rule) happen.
    while (h.status().is_playing && std::chrono::steady_clock::now() - t0 < 10s) std::this_thread::sleep_for(60ms);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  static AudioHandle* handle_;
};

AudioHandle* AudioRealtime::handle_ = nullptr;

TEST_F(AudioRealtime, EndsWhenTheSinkRunsDryNearTheEnd) {
  // 0.3 s of sound, 0.75 s claimed: the sink runs dry within 0.5 s of the end long before the
  // clock gets there.
  const double took = play_to_end(fixture("short.wav"), 0.75);
  const AudioStatus s = handle_->status();
  EXPECT_FALSE(s.is_playing);
  EXPECT_EQ(s.current_time, 0.75);
  EXPECT_FALSE(s.levels);
  EXPECT_LT(took, 0.7) << "ended by the empty sink, not by the clock";
}

TEST_F(AudioRealtime, EndsWhenTheClockReachesTheDuration) {
  const double took = play_to_end(fixture("pcm_s16.wav"), 0.3);
  const AudioStatus s = handle_->status();
  EXPECT_FALSE(s.is_playing);
  EXPECT_EQ(s.current_time, 0.3);
  EXPECT_EQ(s.current_track, fixture("pcm_s16.wav"));
  EXPECT_GE(took, 0.29);
}

}  // namespace
}  // namespace ostrel::audio
