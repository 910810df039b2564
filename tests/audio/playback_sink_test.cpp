/*
 * Exercises PlaybackSink directly, calling render() on the test thread as a device callback would,
 * with in-memory sources. SegmentSource changes channel count and rate between segments;
 * ScriptedSource numbers its frames so output positions can be read from sample values, can run a
 * control call when a given frame is pulled, and can withhold frames to act as a decoder running
 * behind. render_all and sounding_frames measure how much sounded before silence. The tests cover
 * control-point timing, pause and resume continuity, underruns, conversion by source rate times
 * speed, linear interpolation, channel mapping, volume versus levels, and queued sources.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "audio/decoding_source.h"
#include "audio/playback_sink.h"
#include "support.h"

namespace ostrel::audio {
namespace {

using testing::constant;
using testing::ListSource;

// Renders until the sink has been empty for a whole block; returns every frame rendered.
std::vector<float> render_all(PlaybackSink& sink, std::size_t block = 256, std::size_t max_blocks = 10000) {
  std::vector<float> out;
  std::vector<float> buf(block * sink.device_channels());
  for (std::size_t i = 0; i < max_blocks; ++i) {
    // Emptiness is read before rendering, so the block rendered after the sink first reports empty
    // is still appended, then the loop stops; max_blocks bounds a sink that never empties.
    const bool was_empty = sink.empty();
    sink.render(buf.data(), block);
    out.insert(out.end(), buf.begin(), buf.end());
    if (was_empty) break;
  }
  return out;
}

// Frames before the first frame that is silent on every channel.
std::size_t sounding_frames(const std::vector<float>& out, std::size_t channels) {
  std::size_t f = 0;
  // Stops at the first frame with every channel at zero; if none is silent, every frame counts.
  for (; f * channels < out.size(); ++f) {
    bool silent = true;
    for (std::size_t c = 0; c < channels; ++c) silent = silent && out[f * channels + c] == 0.0f;
    if (silent) break;
  }
  return f;
}

// A source whose format changes between segments, as a decoder's can between packets.
class SegmentSource final : public SampleSource {
 public:
  struct Segment {
    std::uint16_t channels;
    std::uint32_t rate;
    std::vector<float> samples;
  };
  explicit SegmentSource(std::vector<Segment> segments) : segments_(std::move(segments)) {}
  std::optional<float> next_sample() override {
    // Skips exhausted segments, including empty ones, before reading a sample.
    while (seg_ < segments_.size() && pos_ >= segments_[seg_].samples.size()) {
      ++seg_;
      pos_ = 0;
    }
    if (seg_ >= segments_.size()) return std::nullopt;
    // The format is updated only when a sample is handed out, so channels() and sample_rate()
    // describe the segment of the last sample returned, starting at 1 and 48000.
    channels_ = segments_[seg_].channels;
    rate_ = segments_[seg_].rate;
    return segments_[seg_].samples[pos_++];
  }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::optional<std::chrono::nanoseconds> total_duration() const override { return std::nullopt; }

 private:
  std::vector<Segment> segments_;
  std::size_t seg_ = 0;
  std::size_t pos_ = 0;
  std::uint16_t channels_ = 1;
  std::uint32_t rate_ = 48000;
};

// Numbered samples (frame f of channel c is 0.001 * (f + 1)) that, once `at` frames have been
// pulled, run `hook` (a control call arriving from another thread while the device renders), and
// that can hold their samples back from a given frame on, as a decoder running behind does.
class ScriptedSource final : public SampleSource {
 public:
  ScriptedSource(std::size_t frames, std::uint16_t channels, std::uint32_t rate)
      : frames_(frames), channels_(channels), rate_(rate) {}
  std::function<void()> hook;
  std::size_t at = 0;
  // The largest size_t, so by default no frame is held back.
  std::size_t ready = static_cast<std::size_t>(-1);  // frames ready to hand out
  std::optional<float> next_sample() override {
    // pos_ counts samples, so this is the frame of the next sample to hand out.
    const std::size_t frame = pos_ / channels_;
    // Ending and running behind both return nullopt; only has_ended() tells them apart.
    if (frame >= frames_ || frame >= ready) return std::nullopt;
    // Fires once, as the first sample of frame `at` is pulled and before it is returned.
    if (pos_ % channels_ == 0 && frame == at && hook) hook();
    ++pos_;
    // Every channel of a frame carries the same value.
    return 0.001f * static_cast<float>(frame + 1);
  }
  bool has_ended() const override { return pos_ / channels_ >= frames_; }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::optional<std::chrono::nanoseconds> total_duration() const override { return std::nullopt; }

 private:
  std::size_t frames_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  std::size_t pos_ = 0;
};

TEST(AudioSink, ControlsTakeEffectWithinFiveMillisecondsOfTheSource) {
  // 48 kHz: a control point every 240 source frames. The control call comes when frame 1000 is
  // pulled, in the middle of one 4096-frame device buffer.
  struct Case {
    const char* name;
    float speed;
    std::function<void(PlaybackSink&)> control;
  };
  // At 48 kHz the control points fall every 240 source frames, so a call at frame 1000 takes
  // effect by frame 1200 (5 × 240).
  const Case kCases[] = {
      {"pause", 1.0f, [](PlaybackSink& s) { s.pause(); }},
      {"pause at speed 3", 3.0f, [](PlaybackSink& s) { s.pause(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PlaybackSink sink(48000, 1);
    sink.set_speed(c.speed);
    auto src = std::make_unique<ScriptedSource>(48000, 1, 48000);
    src->at = 1000;
    src->hook = [&] { c.control(sink); };
    sink.append(std::move(src));
    std::vector<float> out(4096, 1.0f);
    sink.render(out.data(), out.size());
    // Up to the next control point (frame 1200), then silence.
    const std::size_t sounding = sounding_frames(out, 1);
    // Device frames times speed gives source frames; at speed 3 about 400 device frames cover 1200
    // source frames, and the bounds allow one device frame of slack either way.
    const double played = static_cast<double>(sounding) * c.speed;
    EXPECT_GE(played, 1000.0 - c.speed);
    EXPECT_LE(played, 1200.0 + c.speed);
    for (std::size_t f = sounding; f < out.size(); ++f) ASSERT_EQ(out[f], 0.0f) << f;
  }
}

TEST(AudioSink, APauseMidBufferResumesOnTheNextFrame) {
  PlaybackSink sink(48000, 1);
  auto src = std::make_unique<ScriptedSource>(3000, 1, 48000);
  src->at = 500;
  src->hook = [&] { sink.pause(); };
  sink.append(std::move(src));
  std::vector<float> out(2048);
  sink.render(out.data(), out.size());
  const std::size_t before = sounding_frames(out, 1);
  // The pause at frame 500 takes effect by the next control point, 720, well below 800.
  ASSERT_LT(before, 800u);
  const float last = out[before - 1];
  sink.play();
  sink.render(out.data(), out.size());
  // The first frame after resuming carries the next frame's number, 0.001 more than the last that
  // sounded.
  EXPECT_FLOAT_EQ(out[0], last + 0.001f) << "not a frame lost or repeated";
  // With under 800 frames played before and 2048 after, this third render covers the rest of the
  // 3000 frames.
  sink.render(out.data(), out.size());
  EXPECT_TRUE(sink.empty());
}

TEST(AudioSink, VolumeAndSpeedChangeAtTheNextControlPoint) {
  PlaybackSink sink(48000, 1);
  auto src = std::make_unique<ScriptedSource>(48000, 1, 48000);
  src->at = 1000;
  src->hook = [&] {
    sink.set_volume(0.5f);
    sink.set_speed(2.0f);
  };
  sink.append(std::move(src));
  std::vector<float> out(4096);
  sink.render(out.data(), out.size());
  // Frame f carries 0.001 * (f + 1). The control point comes as frame 1200 is pulled, which is
  // the output frame 1199 (the sink pulls one frame ahead to interpolate): before it full volume
  // at speed 1, from it on halved and every second frame.
  EXPECT_FLOAT_EQ(out[1000], 1.001f);
  // Before the change, output frame f still carries 0.001 × (f + 1).
  EXPECT_FLOAT_EQ(out[1198], 1.199f);
  EXPECT_FLOAT_EQ(out[1199], 0.5f * 1.2f);
  // 101 output frames past 1199 at speed 2 advance 202 source frames to frame 1401, value 1.402,
  // halved to 0.701.
  EXPECT_NEAR(out[1300], 0.5f * 0.001f * (1201 + 2 * 100 + 1), 1e-6);
}

TEST(AudioSink, ASourceRunningBehindIsWaitedForWithSilence) {
  PlaybackSink sink(48000, 2);
  auto src = std::make_unique<ScriptedSource>(3000, 2, 48000);
  ScriptedSource* seen = src.get();
  // Only 1000 of the 3000 stereo frames are available until the test sets ready again.
  seen->ready = 1000;
  sink.append(std::move(src));
  std::vector<float> out(2 * 2048);
  sink.render(out.data(), 2048);
  EXPECT_EQ(sounding_frames(out, 2), 999u) << "the last ready frame waits for the next to interpolate";
  EXPECT_FALSE(sink.empty()) << "a source running behind has not ended";
  EXPECT_EQ(sink.underruns(), 1u);
  sink.render(out.data(), 2048);
  // Still starved: the whole second block is silence.
  EXPECT_EQ(sounding_frames(out, 2), 0u);
  seen->ready = 3000;
  sink.render(out.data(), 2048);
  // 1.0 is frame 999's value, the last ready frame, which had not sounded before the wait.
  EXPECT_FLOAT_EQ(out[0], 1.0f) << "it goes on with the frame it waited at";
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  sink.render(out.data(), 2048);
  EXPECT_TRUE(sink.empty());
  EXPECT_EQ(sink.underruns(), 2u);
}

TEST(AudioSink, ConvertsRateBySourceRateTimesSpeed) {
  struct Case {
    const char* name;
    std::uint32_t source_rate;
    std::uint32_t device_rate;
    float speed;
    std::size_t source_frames;
    std::size_t expected_frames;
  };
  // Sounding frames come to source frames × device rate ÷ (source rate × speed); e.g. 480 × 48000
  // ÷ (24000 × 0.25) = 3840. The tolerance is 0.2 % plus 2 frames.
  const Case kCases[] = {
      {"same rate", 48000, 48000, 1.0f, 4800, 4800},
      {"up from 16 kHz", 16000, 48000, 1.0f, 1600, 4800},
      {"down from 44.1 kHz", 44100, 22050, 1.0f, 4410, 2205},
      {"speed 2 halves the time", 48000, 48000, 2.0f, 4800, 2400},
      {"speed 0.25 on 24 kHz", 24000, 48000, 0.25f, 480, 3840},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PlaybackSink sink(c.device_rate, 2);
    sink.set_speed(c.speed);
    sink.append(std::make_unique<ListSource>(constant(c.source_frames, 2, 0.5f), 2, c.source_rate));
    const auto out = render_all(sink);
    EXPECT_NEAR(static_cast<double>(sounding_frames(out, 2)), static_cast<double>(c.expected_frames),
                c.expected_frames * 0.002 + 2);
    EXPECT_TRUE(sink.empty());
  }
}

TEST(AudioSink, InterpolatesBetweenSourceFrames) {
  PlaybackSink sink(48000, 1);
  // 24 kHz into 48 kHz gives two output frames per source frame, the second at the midpoint.
  sink.append(std::make_unique<ListSource>(std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f}, 1, 24000));
  std::vector<float> out(8);
  sink.render(out.data(), out.size());
  // The final source frame 0.8 never sounds, since interpolating from it needs a following frame;
  // after 0.7 comes silence.
  const std::vector<float> expected{0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-6) << i;
}

TEST(AudioSink, MapsChannelsToTheDevice) {
  struct Case {
    const char* name;
    std::uint16_t source_channels;
    std::vector<float> frame;
    std::uint16_t device_channels;
    std::vector<float> expected;
  };
  // Channel order is front left, front right, centre, LFE, surround left, surround right. Left =
  // (0.1 + 0.7071 × (0.3 + 0.5)) ÷ (1 + 2 × 0.7071); with three channels there are no surrounds,
  // so centre alone is 0.7071 × 0.5 ÷ 1.7071.
  const Case kCases[] = {
      {"mono to stereo: both sides", 1, {0.5f}, 2, {0.5f, 0.5f}},
      {"stereo to mono: the mean", 2, {0.2f, 0.6f}, 1, {0.4f}},
      {"stereo to 5.1: the front pair, the rest silent", 2, {0.2f, 0.6f}, 6, {0.2f, 0.6f, 0, 0, 0, 0}},
      // Centre to both sides, LFE left out, surrounds to their side, each side scaled by its weights.
      {"5.1 to stereo: a downmix that keeps the centre", 6, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 2,
       {static_cast<float>((0.1 + 0.70710678 * (0.3 + 0.5)) / (1 + 2 * 0.70710678)),
        static_cast<float>((0.2 + 0.70710678 * (0.3 + 0.6)) / (1 + 2 * 0.70710678))}},
      {"centre only, stereo device: narration on both sides", 3, {0.0f, 0.0f, 0.5f}, 2,
       {static_cast<float>(0.70710678 * 0.5 / 1.70710678), static_cast<float>(0.70710678 * 0.5 / 1.70710678)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> samples;
    // Eight copies of the frame, so all four rendered frames have a following frame to interpolate
    // towards.
    for (int i = 0; i < 8; ++i) samples.insert(samples.end(), c.frame.begin(), c.frame.end());
    PlaybackSink sink(48000, c.device_channels);
    sink.append(std::make_unique<ListSource>(samples, c.source_channels, 48000));
    std::vector<float> out(4 * c.device_channels);
    sink.render(out.data(), 4);
    for (std::size_t f = 0; f < 4; ++f) {
      for (std::size_t ch = 0; ch < c.device_channels; ++ch) {
        EXPECT_NEAR(out[f * c.device_channels + ch], c.expected[ch], 1e-6) << "frame " << f << " channel " << ch;
      }
    }
  }
}

TEST(AudioSink, FollowsAChannelChangeMidStream) {
  PlaybackSink sink(16000, 2);
  sink.append(std::make_unique<SegmentSource>(std::vector<SegmentSource::Segment>{
      {1, 16000, std::vector<float>(4, 0.3f)},
      {2, 16000, {0.1f, 0.7f, 0.1f, 0.7f, 0.1f, 0.7f, 0.1f, 0.7f}},
  }));
  std::vector<float> out(2 * 10);
  sink.render(out.data(), 10);
  // The four mono frames go to both sides.
  for (std::size_t f = 0; f < 4; ++f) {
    EXPECT_FLOAT_EQ(out[2 * f], 0.3f);
    EXPECT_FLOAT_EQ(out[2 * f + 1], 0.3f);
  }
  // Only three of the four stereo frames are checked: the last waits for a following frame.
  for (std::size_t f = 4; f < 7; ++f) {
    EXPECT_FLOAT_EQ(out[2 * f], 0.1f) << f;
    EXPECT_FLOAT_EQ(out[2 * f + 1], 0.7f) << f;
  }
}

TEST(AudioSink, VolumeScalesTheOutputButNotTheLevels) {
  AudioLevels levels_at[2];
  float peak_at[2] = {0, 0};
  const float volumes[2] = {1.0f, 0.5f};
  for (int i = 0; i < 2; ++i) {
    auto levels = std::make_shared<SharedLevels>();
    // Levels are written by the decoding source, which sits before the sink's volume is applied.
    auto src = DecodingSource::open(testing::fixture("left_only.wav"), 0.0, levels);
    ASSERT_TRUE(src) << src.error();
    PlaybackSink sink(16000, 2);
    sink.set_volume(volumes[i]);
    sink.append(std::make_unique<testing::WaitingSource>(std::move(src.value())));
    std::vector<float> out(2 * 1600);
    sink.render(out.data(), 1600);
    // Only the left channel is measured, the one this fixture carries.
    for (std::size_t f = 0; f < 1600; ++f) peak_at[i] = std::max(peak_at[i], std::fabs(out[2 * f]));
    levels_at[i] = levels->load();
  }
  // Halving the volume halves the output peak while the levels stay equal.
  EXPECT_NEAR(peak_at[1], peak_at[0] * 0.5f, 1e-4);
  EXPECT_EQ(levels_at[0], levels_at[1]);
  EXPECT_GT(levels_at[0].left, 0.3f);
}

TEST(AudioSink, PausedStoppedAndEmptySinksAreSilentAndPullNothing) {
  std::vector<float> out(2 * 64, 1.0f);
  {
    PlaybackSink sink(48000, 2);
    // A sink with nothing appended is empty and renders silence.
    EXPECT_TRUE(sink.empty()) << "nothing appended";
    sink.render(out.data(), 64);
    EXPECT_EQ(sounding_frames(out, 2), 0u);
  }
  {
    PlaybackSink sink(48000, 2);
    sink.pause();
    auto src = std::make_unique<ListSource>(constant(100, 2, 0.5f), 2, 48000);
    const ListSource* seen = src.get();
    sink.append(std::move(src));
    EXPECT_FALSE(sink.empty());
    sink.render(out.data(), 64);
    EXPECT_EQ(sounding_frames(out, 2), 0u);
    // pulled() stays 0: a paused sink takes no samples from its source.
    EXPECT_EQ(seen->pulled(), 0u) << "a paused sink keeps its place";
    sink.play();
    sink.render(out.data(), 64);
    // After play all 64 frames sound, since the 100-frame source still has frames ahead.
    EXPECT_EQ(sounding_frames(out, 2), 64u);
    // stop() drops the queued source, so the sink reports empty and renders silence.
    sink.stop();
    EXPECT_TRUE(sink.empty());
    sink.render(out.data(), 64);
    EXPECT_EQ(sounding_frames(out, 2), 0u);
  }
}

TEST(AudioSink, PlaysQueuedSourcesOneAfterTheOther) {
  PlaybackSink sink(48000, 1);
  sink.append(std::make_unique<ListSource>(constant(10, 1, 0.25f), 1, 48000));
  sink.append(std::make_unique<ListSource>(constant(10, 1, 0.75f), 1, 48000));
  std::vector<float> out(24);
  sink.render(out.data(), out.size());
  // The last frame of the first source is where the second begins: 9 + 10 frames sound.
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  // Frame 12 falls in the second source, past the 9 frames of the first.
  EXPECT_FLOAT_EQ(out[12], 0.75f);
  EXPECT_EQ(sounding_frames(out, 1), 19u);
  EXPECT_TRUE(sink.empty());
}

}  // namespace
}  // namespace ostrel::audio
