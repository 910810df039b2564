#include <gtest/gtest.h>

#include <cmath>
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
    while (seg_ < segments_.size() && pos_ >= segments_[seg_].samples.size()) {
      ++seg_;
      pos_ = 0;
    }
    if (seg_ >= segments_.size()) return std::nullopt;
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

TEST(AudioSink, ConvertsRateBySourceRateTimesSpeed) {
  struct Case {
    const char* name;
    std::uint32_t source_rate;
    std::uint32_t device_rate;
    float speed;
    std::size_t source_frames;
    std::size_t expected_frames;
  };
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
  sink.append(std::make_unique<ListSource>(std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f}, 1, 24000));
  std::vector<float> out(8);
  sink.render(out.data(), out.size());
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
  for (std::size_t f = 0; f < 4; ++f) {
    EXPECT_FLOAT_EQ(out[2 * f], 0.3f);
    EXPECT_FLOAT_EQ(out[2 * f + 1], 0.3f);
  }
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
    auto src = DecodingSource::open(testing::fixture("left_only.wav"), 0.0, levels);
    ASSERT_TRUE(src) << src.error();
    PlaybackSink sink(16000, 2);
    sink.set_volume(volumes[i]);
    sink.append(std::move(src.value()));
    std::vector<float> out(2 * 1600);
    sink.render(out.data(), 1600);
    for (std::size_t f = 0; f < 1600; ++f) peak_at[i] = std::max(peak_at[i], std::fabs(out[2 * f]));
    levels_at[i] = levels->load();
  }
  EXPECT_NEAR(peak_at[1], peak_at[0] * 0.5f, 1e-4);
  EXPECT_EQ(levels_at[0], levels_at[1]);
  EXPECT_GT(levels_at[0].left, 0.3f);
}

TEST(AudioSink, PausedStoppedAndEmptySinksAreSilentAndPullNothing) {
  std::vector<float> out(2 * 64, 1.0f);
  {
    PlaybackSink sink(48000, 2);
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
    EXPECT_EQ(seen->pulled(), 0u) << "a paused sink keeps its place";
    sink.play();
    sink.render(out.data(), 64);
    EXPECT_EQ(sounding_frames(out, 2), 64u);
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
  EXPECT_FLOAT_EQ(out[12], 0.75f);
  EXPECT_EQ(sounding_frames(out, 1), 19u);
  EXPECT_TRUE(sink.empty());
}

}  // namespace
}  // namespace ostrel::audio
