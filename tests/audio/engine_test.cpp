/*
 * Drives AudioEngine through the fixture's synchronous requests and a clock moved by hand.
 * Position is checked as the start plus speed times elapsed time, folded in at each request; a
 * status request computes a fresh position but only pauses, ticks, loads, seeks and setting
 * changes publish to the snapshot. Further groups cover ending by the clock versus by an empty
 * sink, clamping of seeks and load starts, a failed load keeping the previous book, output error
 * texts, and volume and speed clamping carried into new sinks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine_fixture.h"

namespace ostrel::audio {
namespace {

using testing::EngineTest;

using AudioEngineClock = EngineTest;
using AudioEngineEnd = EngineTest;
using AudioEngineSeek = EngineTest;
using AudioEngineLoad = EngineTest;
using AudioEngineControls = EngineTest;

// Trace: load at 10 paused, 5 s pass with no motion; play and 2 s give 12; 1 s more at speed 1
// gives 13, then 1.5 s at speed 2 gives 16; 0.5 s more gives 17 when the toggle pauses, and the
// next 10 s add nothing.
TEST_F(AudioEngineClock, PositionFoldsSpeedTimesElapsedBeforeEveryRequest) {
  ASSERT_TRUE(load("/a.mp3", 10.0, 100.0));
  EXPECT_EQ(status().current_time, 10.0) << "loaded paused: the clock does not run";
  advance(5.0);
  EXPECT_EQ(status().current_time, 10.0);
  ASSERT_TRUE(play());
  advance(2.0);
  EXPECT_DOUBLE_EQ(status().current_time, 12.0);
  advance(1.0);
  set_speed(2.0f);  // the second before the change counts at the old speed
  advance(1.5);
  EXPECT_DOUBLE_EQ(status().current_time, 16.0);
  advance(0.5);
  Result<bool> toggled = toggle();
  ASSERT_TRUE(toggled);
  EXPECT_FALSE(*toggled);
  advance(10.0);
  const AudioStatus s = status();
  EXPECT_DOUBLE_EQ(s.current_time, 17.0) << "the time played up to the toggle counts";
  EXPECT_FALSE(s.is_playing);
  // The published snapshot matches the fresh status exactly, so the pause wrote the folded
  // position.
  EXPECT_EQ(snapshot->read(), s) << "a pause publishes";
}

TEST_F(AudioEngineClock, StatusIsFresherThanTheSnapshot) {
  // A duration of 0 means unknown, so the clock cannot end this playback.
  ASSERT_TRUE(load("/a.mp3", 0.0, 0.0));
  ASSERT_TRUE(play());
  advance(3.0);
  const AudioStatus s = status();
  EXPECT_DOUBLE_EQ(s.current_time, 3.0);
  ASSERT_TRUE(s.levels) << "levels while playing";
  // Still 0 from the load, although the fresh status said 3.
  EXPECT_EQ(snapshot->read().current_time, 0.0) << "a status request does not publish";
  engine().tick();
  EXPECT_DOUBLE_EQ(snapshot->read().current_time, 3.0) << "a tick while playing does";
}

TEST_F(AudioEngineEnd, TheClockEndsPlaybackAtTheDuration) {
  // Start 4 with duration 5: after 2 s playing the fold reaches 6, past the end, so the position
  // is pinned at 5 and playback stops with the sink paused.
  ASSERT_TRUE(load("/a.mp3", 4.0, 5.0));
  ASSERT_TRUE(play());
  advance(2.0);
  const AudioStatus s = status();
  EXPECT_FALSE(s.is_playing);
  EXPECT_EQ(s.current_time, 5.0);
  EXPECT_FALSE(s.levels);
  EXPECT_TRUE(sink()->is_paused());
  // The stop was found by the status request, which does not publish, so the snapshot still shows
  // playing.
  EXPECT_TRUE(snapshot->read().is_playing) << "the status request rewrote nothing";
  engine().tick();
  EXPECT_TRUE(snapshot->read().is_playing) << "ticks do nothing once stopped";
  // From the end, play resumes and the next fold ends it again.
  ASSERT_TRUE(play());
  // From 5, 0.1 s would give 5.1, past the end, so the fold stops playback again at once.
  advance(0.1);
  EXPECT_EQ(status().current_time, 5.0);
  EXPECT_FALSE(status().is_playing);
}

// The stream's end ends the book: within half a second of the listed end at that end; well before
// it (the file was cut after it was listed) where the stream ended, which becomes the length.
TEST_F(AudioEngineEnd, AnEmptySinkEndsPlaybackAtTheListedEndOrWhereTheStreamEnded) {
  struct Case {
    const char* name;
    double start;
    double played;
    double end;
  };
  // Case 1: start 9 plus 0.7 s reaches 9.7, within 0.5 s of 10, so the end is 10. Case 2: start 7
  // plus 1 s reaches 8, 2 s short of 10, so playback ends at 8 and the duration shrinks to 8.
  const Case kCases[] = {
      {"ran dry 0.3 s before the end", 9.0, 0.7, 10.0},
      {"ran dry 2 s before the end: the book is that long", 7.0, 1.0, 8.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // 100 frames at 48 kHz, so the 256-frame render below drains the sink completely.
    source_frames = 100;
    // Each case loads again, giving a fresh sink and resetting position and duration.
    ASSERT_TRUE(load("/a.mp3", c.start, 10.0));
    ASSERT_TRUE(play());
    std::vector<float> buf(2 * 256);
    sink()->render(buf.data(), 256);
    ASSERT_TRUE(sink()->empty());
    advance(c.played);
    engine().tick();
    const AudioStatus s = snapshot->read();
    EXPECT_FALSE(s.is_playing);
    EXPECT_DOUBLE_EQ(s.current_time, c.end);
    EXPECT_DOUBLE_EQ(s.duration, c.end);
    EXPECT_FALSE(s.levels);
    // Unlike the clock's end, which pauses the sink, this path leaves it unpaused.
    EXPECT_FALSE(sink()->is_paused()) << "this rule leaves the sink alone";
    advance(1.0);
    EXPECT_DOUBLE_EQ(status().current_time, c.end) << "the clock is stopped";
  }
}

TEST_F(AudioEngineEnd, UnknownDurationNeverEnds) {
  source_frames = 10;
  // Duration 0: the 10-frame source runs dry, but with no listed end the empty sink does not stop
  // playback, and 100 s later the position is 3 + 100.
  ASSERT_TRUE(load("/a.mp3", 3.0, 0.0));
  EXPECT_EQ(status().current_time, 3.0);
  ASSERT_TRUE(play());
  std::vector<float> buf(2 * 64);
  sink()->render(buf.data(), 64);
  advance(100.0);
  engine().tick();
  EXPECT_TRUE(snapshot->read().is_playing);
  EXPECT_DOUBLE_EQ(snapshot->read().current_time, 103.0);
}

TEST_F(AudioEngineSeek, TargetsAreClampedAndAnswered) {
  struct Case {
    const char* name;
    bool relative;
    double value;
    double answer;
  };
  // From start 3 in a 100 s book: absolute values clamp to 0 and 100; relative -10 gives -7,
  // clamped to 0, and +20 gives 23.
  const Case kCases[] = {
      {"absolute below 0", false, -5.0, 0.0},
      {"absolute past the duration", false, 1000.0, 100.0},
      {"relative -10 from 3", true, -10.0, 0.0},
      {"relative +20 from 3", true, 20.0, 23.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(load("/a.mp3", 3.0, 100.0));
    Result<double> r = c.relative ? seek_relative(c.value) : seek_to(c.value);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.answer);
    EXPECT_EQ(status().current_time, c.answer);
    // The seek opens the source again at the clamped target, not at the requested value.
    EXPECT_EQ(opened.back(), (std::pair<std::string, double>("/a.mp3", c.answer))) << "reopened at the target";
  }
}

TEST_F(AudioEngineSeek, WithNothingLoadedOnlyThePositionMoves) {
  // Nothing loaded: a negative target still clamps to 0, no source is opened, and the snapshot is
  // published paused.
  Result<double> r = seek_to(-3.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0.0);
  r = seek_to(42.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42.0) << "no duration, no upper limit";
  EXPECT_EQ(snapshot->read().current_time, 42.0);
  EXPECT_FALSE(snapshot->read().is_playing);
  EXPECT_TRUE(opened.empty());
}

TEST_F(AudioEngineSeek, PlayingStaysPlayingAndPausedStaysPaused) {
  ASSERT_TRUE(load("/a.mp3", 0.0, 100.0));
  // Seeking while paused keeps the sink paused; after play, seeking keeps it playing.
  ASSERT_TRUE(seek_to(30.0));
  EXPECT_FALSE(snapshot->read().is_playing);
  EXPECT_TRUE(sink()->is_paused());
  ASSERT_TRUE(play());
  advance(1.0);
  ASSERT_TRUE(seek_to(50.0));
  EXPECT_TRUE(snapshot->read().is_playing);
  EXPECT_FALSE(sink()->is_paused());
  advance(2.0);
  // Position restarts from the seek target: 50 plus 2 s at speed 1.
  EXPECT_DOUBLE_EQ(status().current_time, 52.0);
}

TEST_F(AudioEngineLoad, AFailedLoadKeepsThePreviousBooksState) {
  source_errors["/bad.mp3"] = "Unsupported format or corrupt audio: Invalid data found when processing input";
  ASSERT_TRUE(load("/a.mp3", 20.0, 100.0));
  ASSERT_TRUE(play());
  advance(5.0);
  // The earlier book was playing from 20 for 5 s when this load fails.
  Status s = load("/bad.mp3", 0.0, 50.0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Unsupported format or corrupt audio: Invalid data found when processing input");
  AudioStatus st = status();
  EXPECT_FALSE(st.is_playing);
  EXPECT_EQ(st.current_track, "/a.mp3");
  EXPECT_EQ(st.duration, 100.0);
  // The fresh status reports paused at 20, not 25.
  EXPECT_EQ(st.current_time, 20.0) << "the clock was not folded by the failed load";
  EXPECT_TRUE(snapshot->read().is_playing) << "the snapshot still shows the state from before the load";
  // A seek reopens the previous book at the target, paused.
  Result<double> r = seek_to(30.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(opened.back(), (std::pair<std::string, double>("/a.mp3", 30.0)));
  EXPECT_FALSE(snapshot->read().is_playing);
  EXPECT_EQ(snapshot->read().current_time, 30.0);
}

// After a failed load the status names the book before it, so Play and toggle play that book
// where it stood, never "No audio track loaded" for a book the status names.
TEST_F(AudioEngineLoad, PlayAfterAFailedLoadPlaysTheBookTheStatusNames) {
  source_errors["/bad.mp3"] = "Unsupported format or corrupt audio: Invalid data found when processing input";
  // Each pass reloads /a.mp3 and pauses at the end, so both ways start from the same state.
  for (const bool by_toggle : {false, true}) {
    SCOPED_TRACE(by_toggle ? "toggle" : "play");
    ASSERT_TRUE(load("/a.mp3", 20.0, 100.0));
    ASSERT_FALSE(load("/bad.mp3", 0.0, 50.0));
    if (by_toggle) {
      Result<bool> toggled = toggle();
      ASSERT_TRUE(toggled) << toggled.error();
      EXPECT_TRUE(*toggled);
    } else {
      Status played = play();
      ASSERT_TRUE(played) << played.error();
    }
    // Play and toggle open the named book again at its standing position of 20.
    EXPECT_EQ(opened.back(), (std::pair<std::string, double>("/a.mp3", 20.0)));
    const AudioStatus st = status();
    EXPECT_TRUE(st.is_playing);
    EXPECT_EQ(st.current_track, "/a.mp3");
    EXPECT_EQ(st.current_time, 20.0);
    (void)pause();
  }
  // With nothing named, there is still nothing to play.
  source_errors["/a.mp3"] = "Cannot open file: /a.mp3";
  ASSERT_FALSE(seek_to(10.0));
  EXPECT_FALSE(play()) << "the book is gone: opening it again fails with its own text";
}

TEST_F(AudioEngineLoad, OutputFailuresHaveTheirTexts) {
  output_error = "No available audio device";
  Status s = load("/a.mp3", 0.0, 10.0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Audio device error: No available audio device");
  // The engine's construction made the first open; the failed load made the second.
  EXPECT_EQ(output_opens, 2) << "once at start, again at the load";
  output_error.reset();
  output->sink_error = "the audio device has been lost";
  // This load opens the output successfully (the third open), then fails creating its sink.
  s = load("/a.mp3", 0.0, 10.0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Failed to create sink: the audio device has been lost");
  output->sink_error.reset();
  ASSERT_TRUE(load("/a.mp3", 0.0, 10.0));
  ASSERT_TRUE(load("/a.mp3", 0.0, 10.0));
  // The output opened by the previous load survived its sink failure and served both of these
  // loads.
  EXPECT_EQ(output_opens, 3) << "an open output is kept";
  // Only one sink was released: the second successful load replaced the first's sink, and the
  // failed creation made none.
  EXPECT_EQ(output->released, 1) << "the previous sink is released";
}

TEST_F(AudioEngineLoad, StartIsClampedToTheBook) {
  struct Case {
    const char* name;
    double start, duration, position;
  };
  // A known duration bounds the start at both ends; an unknown one (0) bounds only below, and NaN
  // falls to 0.
  const Case kCases[] = {
      {"beyond a known duration", 500.0, 100.0, 100.0},
      {"negative", -4.0, 100.0, 0.0},
      {"unknown duration keeps the start", 500.0, 0.0, 500.0},
      {"huge", 1e300, 0.0, 1e300},
      {"not a number", std::nan(""), 100.0, 0.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(load("/a.mp3", c.start, c.duration));
    const AudioStatus s = snapshot->read();
    EXPECT_EQ(s.current_time, c.position);
    EXPECT_EQ(s.duration, c.duration);
    EXPECT_EQ(s.current_track, "/a.mp3");
    EXPECT_FALSE(s.is_playing);
    // The source opens at the clamped start, so sound and clock agree.
    EXPECT_EQ(opened.back().second, c.position) << "the sound starts where the clock does";
  }
}

TEST_F(AudioEngineControls, ToggleAndPlayAnswerWithAndWithoutABook) {
  Result<bool> t = toggle();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "No audio track loaded");
  Status p = play();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "No audio track loaded");
  // Pause needs no book, and publishes a default, not-playing AudioStatus.
  ASSERT_TRUE(pause()) << "pause succeeds with nothing loaded";
  EXPECT_EQ(snapshot->read(), AudioStatus{}) << "and publishes a status that is not playing";
  ASSERT_TRUE(load("/a.mp3", 0.0, 100.0));
  // With a book, toggle alternates: true to playing with the sink running, false to paused.
  t = toggle();
  ASSERT_TRUE(t);
  EXPECT_TRUE(*t);
  EXPECT_TRUE(snapshot->read().is_playing);
  EXPECT_FALSE(sink()->is_paused());
  t = toggle();
  ASSERT_TRUE(t);
  EXPECT_FALSE(*t);
  EXPECT_TRUE(sink()->is_paused());
}

TEST_F(AudioEngineControls, VolumeAndSpeedAreClampedPublishedAndKeptAcrossLoads) {
  struct Case {
    const char* name;
    bool volume;
    float value;
    float stored;
  };
  // Volume clamps to [0, 1] and speed to [0.25, 3]; the last in-range cases leave volume 0.7 and
  // speed 1.5 for the load below.
  const Case kCases[] = {
      {"volume above 1", true, 1.5f, 1.0f},
      {"volume below 0", true, -0.5f, 0.0f},
      {"volume in range", true, 0.7f, 0.7f},
      {"speed above 3", false, 5.0f, 3.0f},
      {"speed below 0.25", false, 0.1f, 0.25f},
      {"speed in range", false, 1.5f, 1.5f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.volume) {
      set_volume(c.value);
      EXPECT_EQ(snapshot->read().volume, c.stored);
    } else {
      set_speed(c.value);
      EXPECT_EQ(snapshot->read().speed, c.stored);
    }
  }
  // The new sink gets volume 0.7 and speed 1.5: 48 kHz frames of 0.5 come out as 0.35, and
  // 100 source frames last 67 device frames.
  source_frames = 100;
  ASSERT_TRUE(load("/a.mp3", 0.0, 10.0));
  EXPECT_EQ(snapshot->read().volume, 0.7f);
  EXPECT_EQ(snapshot->read().speed, 1.5f);
  ASSERT_TRUE(play());
  std::vector<float> buf(2 * 200);
  // 200 device frames, far more than the 67 the source fills, so the tail is silent.
  sink()->render(buf.data(), 200);
  EXPECT_FLOAT_EQ(buf[0], 0.35f);
  // Frame 64 still sounds and frame 68 is silence.
  EXPECT_NE(buf[2 * 64], 0.0f);
  EXPECT_EQ(buf[2 * 68], 0.0f);
}

}  // namespace
}  // namespace ostrel::audio
