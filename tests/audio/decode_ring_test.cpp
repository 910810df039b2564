/*
 * Tests DecodeRing, a fixed buffer of float samples in which each change of format (channels and
 * rate) is marked, and the reader takes runs that never cross a mark or the ring's end. A run
 * handed out by next_run keeps its room until the next call gives it back, writes take only whole
 * frames of their format, and at most kFormatMarks marks can be unread at once. drained needs both
 * finish and every run given back.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <vector>

#include "audio/decode_ring.h"

namespace ostrel::audio {
namespace {

using Format = DecodeRing::Format;

constexpr Format kStereo{2, 44100};
constexpr Format kMono{1, 22050};

// n consecutive values starting at from, so each sample's value shows its place in the input.
std::vector<float> counting(std::size_t n, float from = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// A run points into the ring's storage, so its samples are copied out before the next call gives
// that room back.
std::vector<float> samples_of(const DecodeRing::Run& run) {
  return std::vector<float>(run.samples, run.samples + run.size);
}

TEST(AudioDecodeRing, RunsCarryTheirFormatAndEndWhereItChanges) {
  DecodeRing ring;
  ring.make(64);
  const std::vector<float> a = counting(6), b = counting(3, 100.0f), c = counting(4, 200.0f);
  ASSERT_EQ(ring.write(a.data(), a.size(), kStereo, true), 6u);
  ASSERT_EQ(ring.write(b.data(), b.size(), kMono, true), 3u);
  ASSERT_EQ(ring.write(c.data(), c.size(), kMono, true), 4u);  // the same format: no new mark

  // The first run stops where the mono mark begins, even though 64 samples were allowed.
  DecodeRing::Run run = ring.next_run(64);
  ASSERT_TRUE(run.format);
  EXPECT_EQ(run.format->channels, 2);
  EXPECT_EQ(run.format->rate, 44100u);
  EXPECT_EQ(samples_of(run), a);

  // b and c arrive as one run, because c's format matched and set no new mark.
  run = ring.next_run(64);
  ASSERT_TRUE(run.format);
  EXPECT_EQ(run.format->channels, 1);
  EXPECT_EQ(run.format->rate, 22050u);
  std::vector<float> both = b;
  both.insert(both.end(), c.begin(), c.end());
  EXPECT_EQ(samples_of(run), both);

  // Nothing is left, so the run has zero samples.
  EXPECT_EQ(ring.next_run(64).size, 0u);
}

TEST(AudioDecodeRing, AFullRingTakesOnlyWholeFramesAndMoreOnceARunIsGivenBack) {
  DecodeRing ring;
  ring.make(10);
  const std::vector<float> in = counting(16);
  // Sixteen samples offered to a ring of ten: five stereo frames fill it exactly.
  EXPECT_EQ(ring.write(in.data(), 16, kStereo, true), 10u);
  // A full ring takes nothing.
  EXPECT_EQ(ring.write(in.data() + 10, 6, kStereo, false), 0u);
  EXPECT_EQ(ring.written(), 10u);

  DecodeRing::Run run = ring.next_run(3);  // the reader may take part of a frame's worth
  EXPECT_EQ(samples_of(run), counting(3));
  // The run is not given back until the next one is asked for.
  EXPECT_EQ(ring.write(in.data() + 10, 6, kStereo, false), 0u);
  // This run has no format because it continues the mark handed out with the first run.
  run = ring.next_run(4);
  EXPECT_FALSE(run.format);
  EXPECT_EQ(samples_of(run), counting(4, 3.0f));
  // Three samples of room: one stereo frame goes in.
  EXPECT_EQ(ring.write(in.data() + 10, 6, kStereo, false), 2u);
}

TEST(AudioDecodeRing, ARunStopsAtTheEndOfTheRingAndGoesOnFromItsStart) {
  DecodeRing ring;
  ring.make(8);
  const std::vector<float> in = counting(14);
  ASSERT_EQ(ring.write(in.data(), 6, kStereo, true), 6u);
  EXPECT_EQ(samples_of(ring.next_run(8)), counting(6));
  EXPECT_EQ(ring.next_run(8).size, 0u);  // gives the run back
  // Once the first six are given back, eight fit in the ring of eight: two at its end and six from
  // its start.
  ASSERT_EQ(ring.write(in.data() + 6, 8, kStereo, false), 8u);  // wraps
  // The run stops at the ring's end, so the reader gets the two samples and then the six.
  EXPECT_EQ(samples_of(ring.next_run(8)), counting(2, 6.0f));
  EXPECT_EQ(samples_of(ring.next_run(8)), counting(6, 8.0f));
}

TEST(AudioDecodeRing, TheWriterWaitsWhenEveryFormatMarkIsUnread) {
  DecodeRing ring;
  ring.make(1024);
  const float one = 0.5f;
  // Each write uses a new rate, so each one takes a mark until all kFormatMarks are in use.
  for (std::size_t i = 0; i < DecodeRing::kFormatMarks; ++i) {
    const Format f{1, static_cast<std::uint32_t>(8000 + i)};
    ASSERT_EQ(ring.write(&one, 1, f, true), 1u) << i;
  }
  const Format another{1, 96000};
  // A new format with no free mark is refused entirely, 0 samples, rather than written under the
  // old format.
  EXPECT_EQ(ring.write(&one, 1, another, true), 0u);
  // Samples of the format already marked still go in.
  EXPECT_EQ(ring.write(&one, 1, Format{1, 8000 + DecodeRing::kFormatMarks - 1}, true), 1u);
  // The first run has only one sample because the next mark follows it.
  const DecodeRing::Run first = ring.next_run(1024);
  ASSERT_TRUE(first.format);
  EXPECT_EQ(first.format->rate, 8000u);
  EXPECT_EQ(first.size, 1u);
  (void)ring.next_run(1024);  // the second mark is read: a mark is free again
  EXPECT_EQ(ring.write(&one, 1, another, true), 1u);
}

TEST(AudioDecodeRing, DrainedOnlyOnceFinishedAndEverySampleRead) {
  DecodeRing ring;
  ring.make(16);
  const std::vector<float> in = counting(4);
  ASSERT_EQ(ring.write(in.data(), 4, kStereo, true), 4u);
  EXPECT_FALSE(ring.drained());
  ring.finish();
  // finish alone is not enough while samples are still unread.
  EXPECT_FALSE(ring.drained());
  EXPECT_EQ(ring.next_run(16).size, 4u);
  EXPECT_FALSE(ring.drained()) << "the run handed out is not yet played";
  EXPECT_EQ(ring.next_run(16).size, 0u);
  // The empty call gives the last run back, and only then is the ring drained.
  EXPECT_TRUE(ring.drained());
}

}  // namespace
}  // namespace ostrel::audio
