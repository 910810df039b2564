/*
 * Checks that convert turns a decoded libavutil frame of any common sample format, packed or
 * planar, into interleaved floats in the caller's buffer, and that clamp_channels bounds a channel
 * count. frame_of builds each input: it allocates an AVFrame with the default layout for its
 * channel count and fills it through put, which stores each interleaved value in the plane and
 * slot the frame's format calls for. Each case converts into a buffer one float longer than
 * expected, so a write past the frame shows in the sentinel.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "audio/sample_conversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace ostrel::audio {
namespace {

// av_frame_free takes a pointer to the pointer, so the deleter hands it the address of its own
// copy; FramePtr then frees the frame and its buffers on scope exit.
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Stores `v` as sample `channel` of frame `at`, in the frame's own format and layout.
void put(AVFrame* f, std::size_t at, std::size_t channel, double v) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const auto channels = static_cast<std::size_t>(f->ch_layout.nb_channels);
  // Planar frames keep one plane per channel, indexed by frame; packed frames keep one plane
  // indexed by frame times channels plus channel, e.g. stereo frame 1, channel 1 is slot 3.
  std::uint8_t* plane = f->extended_data[planar ? channel : 0];
  const std::size_t i = planar ? at : at * channels + channel;
  // Mapping a planar format to its packed twin lets one switch serve both layouts, since the
  // element type is the same.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: reinterpret_cast<std::uint8_t*>(plane)[i] = static_cast<std::uint8_t>(v); break;
    case AV_SAMPLE_FMT_S16: reinterpret_cast<std::int16_t*>(plane)[i] = static_cast<std::int16_t>(v); break;
    case AV_SAMPLE_FMT_S32: reinterpret_cast<std::int32_t*>(plane)[i] = static_cast<std::int32_t>(v); break;
    case AV_SAMPLE_FMT_S64: reinterpret_cast<std::int64_t*>(plane)[i] = static_cast<std::int64_t>(v); break;
    case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(plane)[i] = static_cast<float>(v); break;
    case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(plane)[i] = v; break;
    // FAIL returns only from put, so the caller goes on, but the failure is recorded.
    default: FAIL() << "no such format in this test";
  }
}

// A decoded frame of `channels` channels holding `samples` (interleaved) in format `fmt`.
FramePtr frame_of(AVSampleFormat fmt, int channels, const std::vector<double>& samples) {
  FramePtr f(av_frame_alloc());
  f->format = fmt;
  // The integer division drops a trailing partial frame, so inputs must hold whole frames.
  f->nb_samples = static_cast<int>(samples.size()) / channels;
  av_channel_layout_default(&f->ch_layout, channels);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a void function; alignment 0 lets
  // libavutil choose.
  EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Inputs are interleaved even for planar frames: in the three-channel planar case, index 4 is
    // frame 1, channel 1.
    put(f.get(), i / static_cast<std::size_t>(channels), i % static_cast<std::size_t>(channels), samples[i]);
  }
  return f;
}

TEST(AudioSampleConversion, EveryFormatAndLayoutBecomesInterleavedFloats) {
  // Both minimums are exact powers of two as doubles, so put casts them back without loss and they
  // must convert to exactly -1.
  constexpr double kS32Min = std::numeric_limits<std::int32_t>::min();
  constexpr double kS64Min = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  // The expected values show integers scaled by two to the power of bits minus one, with u8 first
  // recentred at 128: s16 16384 gives 0.5, u8 192 gives 0.5; floats pass unclamped.
  struct Case {
    const char* name;
    AVSampleFormat fmt;
    int channels;
    std::vector<double> in;  // interleaved, as stored
    std::vector<float> out;
  };
  // Each channel carries values of its own, so a plane read for another shows.
  const Case kCases[] = {
      {"u8 mono: 128 is silence", AV_SAMPLE_FMT_U8, 1, {0, 64, 128, 255}, {-1.0f, -0.5f, 0.0f, 127.0f / 128}},
      {"u8 planar stereo", AV_SAMPLE_FMT_U8P, 2, {0, 192, 64, 128}, {-1.0f, 0.5f, -0.5f, 0.0f}},
      {"s16 stereo", AV_SAMPLE_FMT_S16, 2, {-32768, 16384, 32767, -8192}, {-1.0f, 0.5f, 32767.0f / 32768, -0.25f}},
      {"s16 planar stereo", AV_SAMPLE_FMT_S16P, 2, {-32768, 16384, 8192, -16384}, {-1.0f, 0.5f, 0.25f, -0.5f}},
      {"s16 planar, three channels", AV_SAMPLE_FMT_S16P, 3, {16384, -16384, 8192, -8192, 0, -32768},
       {0.5f, -0.5f, 0.25f, -0.25f, 0.0f, -1.0f}},
      {"s16, three channels", AV_SAMPLE_FMT_S16, 3, {16384, -16384, 8192, -8192, 0, -32768},
       {0.5f, -0.5f, 0.25f, -0.25f, 0.0f, -1.0f}},
      {"s32 mono", AV_SAMPLE_FMT_S32, 1, {kS32Min, 1 << 30, -(1 << 29), 0}, {-1.0f, 0.5f, -0.25f, 0.0f}},
      {"s32 planar stereo", AV_SAMPLE_FMT_S32P, 2, {kS32Min, 1 << 30, -(1 << 29), 1 << 28},
       {-1.0f, 0.5f, -0.25f, 0.125f}},
      {"s64 stereo", AV_SAMPLE_FMT_S64, 2, {kS64Min, 4611686018427387904.0, 0, -2305843009213693952.0},
       {-1.0f, 0.5f, 0.0f, -0.25f}},
      {"s64 planar, three channels", AV_SAMPLE_FMT_S64P, 3, {kS64Min, 4611686018427387904.0, 0}, {-1.0f, 0.5f, 0.0f}},
      {"float as it is, even past 1", AV_SAMPLE_FMT_FLT, 2, {0.25, -1.5, 2.0, 0.0}, {0.25f, -1.5f, 2.0f, 0.0f}},
      {"float planar stereo", AV_SAMPLE_FMT_FLTP, 2, {0.25, -0.75, 0.5, 1.0}, {0.25f, -0.75f, 0.5f, 1.0f}},
      {"float planar, three channels", AV_SAMPLE_FMT_FLTP, 3, {0.125, 0.25, 0.5, -0.125, -0.25, -0.5},
       {0.125f, 0.25f, 0.5f, -0.125f, -0.25f, -0.5f}},
      {"double mono", AV_SAMPLE_FMT_DBL, 1, {0.125, -1.0, 0.0}, {0.125f, -1.0f, 0.0f}},
      {"double planar stereo", AV_SAMPLE_FMT_DBLP, 2, {0.125, -0.5, -1.0, 0.75}, {0.125f, -0.5f, -1.0f, 0.75f}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const FramePtr f = frame_of(c.fmt, c.channels, c.in);
    // The 42 in the extra slot must survive, so convert writes exactly samples times channels
    // floats.
    std::vector<float> out(c.out.size() + 1, 42.0f);
    ASSERT_TRUE(convert(f.get(), static_cast<std::size_t>(c.channels), out.data()));
    EXPECT_EQ(std::vector<float>(out.begin(), out.end() - 1), c.out);
    EXPECT_EQ(out.back(), 42.0f) << "written past the frame";
  }
}

TEST(AudioSampleConversion, AFormatItCannotReadIsRefused) {
  FramePtr f(av_frame_alloc());
  // No buffer is allocated, so the refusal must come from the format alone.
  f->format = AV_SAMPLE_FMT_NONE;
  f->nb_samples = 4;
  float out[8] = {};
  EXPECT_FALSE(convert(f.get(), 2, out));
}

TEST(AudioSampleConversion, ChannelCountsAreClampedIntoRange) {
  const struct {
    int in;
    std::uint16_t out;
  } kCases[] = {{-1, 0}, {0, 0}, {2, 2}, {65535, 65535}, {65536, 65535}, {std::numeric_limits<int>::max(), 65535}};
  for (const auto& c : kCases) EXPECT_EQ(clamp_channels(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ostrel::audio
