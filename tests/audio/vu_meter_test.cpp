/*
 * Checks VuMeter, which takes interleaved samples one at a time or in blocks and publishes
 * per-side RMS and peak into SharedLevels. Values change only when a window closes: a window is
 * rate/100 frames (441 at 44.1 kHz), the RMS spans the last 30 windows and the peak the last 10.
 * Even-indexed channels meter on the left and odd ones on the right, and a single channel shows on
 * both sides. Further tests pin down NaN handling, rates too low for a window of more than one
 * frame, and blocks metering exactly as single samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/vu_meter.h"

namespace ostrel::audio {
namespace {

// Feeds `frames` frames, each channel's sample from `sample(frame, channel)`.
template <class F>
void feed_frames(VuMeter& m, SharedLevels& levels, std::size_t frames, std::uint16_t channels,
                 std::uint32_t rate, F sample) {
  for (std::size_t f = 0; f < frames; ++f) {
    // Every sample carries the channel count and rate, so the meter itself tracks where each frame
    // begins.
    for (std::uint16_t c = 0; c < channels; ++c) m.feed(sample(f, c), channels, rate, levels);
  }
}

TEST(AudioVuMeter, StereoLeftOnlySineMovesOnlyTheLeftSide) {
  VuMeter m;
  SharedLevels levels;
  const auto sine = [](std::size_t f, std::uint16_t c) {
    // At 44100 Hz a 100 Hz sine takes 441 frames per period, so the first window holds exactly one
    // period.
    return c == 0 ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 100.0 * f / 44100.0)) : 0.0f;
  };
  feed_frames(m, levels, 440, 2, 44100, sine);
  // 440 frames is one frame short of a window.
  EXPECT_EQ(levels.load().left, 0.0f) << "no window has closed before 441 frames";
  feed_frames(m, levels, 1, 2, 44100, sine);
  AudioLevels l = levels.load();
  // The RMS of a sine of amplitude 0.5 is 0.5 divided by the square root of 2, about 0.3536.
  EXPECT_NEAR(l.left, 0.5 / std::sqrt(2.0), 1e-3) << "one whole period: RMS of a sine";
  EXPECT_NEAR(l.left_peak, 0.5f, 1e-3);
  EXPECT_EQ(l.right, 0.0f);
  EXPECT_EQ(l.right_peak, 0.0f);
}

TEST(AudioVuMeter, SidesFollowTheChannelCount) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    float left, right;  // expected RMS of constant samples 0.1 * (channel + 1)
  };
  const Case kCases[] = {
      {"mono: both sides show the one channel", 1, 0.1f, 0.1f},
      {"stereo", 2, 0.1f, 0.2f},
      // 5.1: channels 0, 2, 4 are left (0.1, 0.3, 0.5), 1, 3, 5 right (0.2, 0.4, 0.6); each side
      // is the RMS of the samples metered on it.
      {"six channels split by even and odd index", 6, static_cast<float>(std::sqrt((0.01 + 0.09 + 0.25) / 3)),
       static_cast<float>(std::sqrt((0.04 + 0.16 + 0.36) / 3))},
      // An odd count: three channels on the left (0.1, 0.3, 0.5), two on the right (0.2, 0.4).
      {"five channels", 5, static_cast<float>(std::sqrt((0.01 + 0.09 + 0.25) / 3)),
       static_cast<float>(std::sqrt((0.04 + 0.16) / 2))},
      {"no channel count meters as mono", 0, 0.1f, 0.1f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    VuMeter m;
    SharedLevels levels;
    // A count of 0 still takes one sample per frame, as mono.
    const std::uint16_t per_frame = c.channels < 1 ? 1 : c.channels;
    // 480 frames at 48000 Hz close exactly one window.
    for (std::size_t f = 0; f < 480; ++f) {
      for (std::uint16_t ch = 0; ch < per_frame; ++ch) m.feed(0.1f * (ch + 1), c.channels, 48000, levels);
    }
    const AudioLevels l = levels.load();
    EXPECT_NEAR(l.left, c.left, 1e-5);
    EXPECT_NEAR(l.right, c.right, 1e-5);
  }
}

TEST(AudioVuMeter, MultichannelRmsNeverExceedsThePeak) {
  // The same sine of amplitude 0.125 on every channel: each side's RMS is that of the sine,
  // whatever the channel count, sample by sample and in blocks alike.
  for (const std::uint16_t channels : {1, 2, 3, 6, 8}) {
    SCOPED_TRACE(channels);
    const std::size_t frames = 4800;
    std::vector<float> samples;
    for (std::size_t f = 0; f < frames; ++f) {
      const float s = static_cast<float>(0.125 * std::sin(2 * std::numbers::pi * 100.0 * f / 48000.0));
      // Each frame carries the same sample on every channel.
      samples.insert(samples.end(), channels, s);
    }
    VuMeter one, block;
    SharedLevels one_levels, block_levels;
    for (float s : samples) one.feed(s, channels, 48000, one_levels);
    block.feed_block(samples.data(), samples.size(), channels, 48000, block_levels);
    for (const AudioLevels& l : {one_levels.load(), block_levels.load()}) {
      // Each side averages over the samples metered on it, so the channel count does not raise the
      // RMS above the sine's.
      EXPECT_NEAR(l.left, 0.125 / std::sqrt(2.0), 1e-4);
      EXPECT_NEAR(l.right, 0.125 / std::sqrt(2.0), 1e-4);
      EXPECT_NEAR(l.left_peak, 0.125f, 1e-4);
      EXPECT_NEAR(l.right_peak, 0.125f, 1e-4);
    }
  }
}

TEST(AudioVuMeter, RmsSpansThirtyWindowsAndPeakTen) {
  VuMeter m;
  SharedLevels levels;
  // 1000 / 100 gives windows of 10 frames.
  const std::uint32_t rate = 100 * 10;  // windows of 10 frames
  feed_frames(m, levels, 10, 1, rate, [](auto, auto) { return 1.0f; });
  EXPECT_FLOAT_EQ(levels.load().left, 1.0f) << "the first value is that of one window";
  EXPECT_FLOAT_EQ(levels.load().left_peak, 1.0f);
  const auto silence = [](auto, auto) { return 0.0f; };
  // Nine silent windows plus the loud one make ten, all within the peak's span.
  feed_frames(m, levels, 9 * 10, 1, rate, silence);
  EXPECT_FLOAT_EQ(levels.load().left_peak, 1.0f) << "ten windows still hold the loud one";
  feed_frames(m, levels, 10, 1, rate, silence);
  EXPECT_FLOAT_EQ(levels.load().left_peak, 0.0f) << "the eleventh pushes it out of the peak";
  feed_frames(m, levels, 19 * 10, 1, rate, silence);
  // The loud window plus 29 silent ones give sqrt(1/30), about 0.1826.
  EXPECT_NEAR(levels.load().left, std::sqrt(1.0 / 30.0), 1e-6) << "30 windows, one of them loud";
  feed_frames(m, levels, 10, 1, rate, silence);
  EXPECT_FLOAT_EQ(levels.load().left, 0.0f) << "the 31st window drops it from the RMS";
}

TEST(AudioVuMeter, NanSpoilsTheRmsButNeverThePeak) {
  VuMeter m;
  SharedLevels levels;
  // 4-frame windows; the second sample of the first window is NaN.
  const std::uint32_t rate = 100 * 4;
  int n = 0;
  feed_frames(m, levels, 4, 1, rate, [&](auto, auto) { return n++ == 1 ? std::numeric_limits<float>::quiet_NaN() : 0.5f; });
  // The NaN enters the first window's sum and so the RMS; the peak stays 0.5, as NaN never raises
  // it.
  EXPECT_TRUE(std::isnan(levels.load().left));
  EXPECT_FLOAT_EQ(levels.load().left_peak, 0.5f);
  feed_frames(m, levels, 29 * 4, 1, rate, [](auto, auto) { return 0.25f; });
  // Thirty windows in all, the NaN one among them.
  EXPECT_TRUE(std::isnan(levels.load().left)) << "still within the 30 windows";
  feed_frames(m, levels, 4, 1, rate, [](auto, auto) { return 0.25f; });
  // The 31st window pushes the NaN window out, leaving only 0.25.
  EXPECT_FLOAT_EQ(levels.load().left, 0.25f);
}

TEST(AudioVuMeter, RatesBelow200HzUseWindowsOfOneFrame) {
  VuMeter m;
  SharedLevels levels;
  // At 150 Hz rate/100 is one frame, so each sample closes a window; being mono, it shows on the
  // right too.
  m.feed(0.5f, 1, 150, levels);
  EXPECT_FLOAT_EQ(levels.load().left, 0.5f);
  EXPECT_FLOAT_EQ(levels.load().right_peak, 0.5f);
}

TEST(AudioVuMeter, BlocksMeterExactlyAsSampleBySample) {
  // Irregular blocks, a partial frame at a block's end, and a format change between blocks.
  struct Block {
    std::size_t samples;
    std::uint16_t channels;
    std::uint32_t rate;
  };
  // Odd block sizes on stereo, such as 7, split a frame across blocks, and the rate and channel
  // count change between blocks.
  const Block kBlocks[] = {{7, 2, 44100}, {1000, 2, 44100}, {1, 2, 44100}, {2645, 2, 44100},
                           {900, 1, 22050}, {3001, 6, 8000}, {50, 2, 150}, {4410, 2, 44100}};
  VuMeter one, block;
  SharedLevels one_levels, block_levels;
  std::uint32_t seed = 1;
  std::vector<float> samples;
  for (const auto& b : kBlocks) {
    SCOPED_TRACE(b.samples);
    samples.clear();
    for (std::size_t i = 0; i < b.samples; ++i) {
      // A fixed linear congruential step keeps the samples the same on every run; the top 24 bits
      // scaled to [0, 1) minus 0.5 give values in [-0.5, 0.5).
      seed = seed * 1664525u + 1013904223u;
      samples.push_back(static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f);
    }
    for (float s : samples) one.feed(s, b.channels, b.rate, one_levels);
    block.feed_block(samples.data(), samples.size(), b.channels, b.rate, block_levels);
    // Exact equality: both paths must do the same arithmetic in the same order.
    EXPECT_EQ(one_levels.load(), block_levels.load());
  }
  // Rules out both meters agreeing only because neither published anything.
  EXPECT_GT(block_levels.load().left, 0.0f);
}

}  // namespace
}  // namespace ostrel::audio
