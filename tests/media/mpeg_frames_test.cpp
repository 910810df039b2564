#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/mp3_frame_index.h"
#include "media/mpeg_frames.h"
#include "support/files.h"
#include "support/memory_stream.h"
#include "support/mp3_variants.h"

namespace ostrel::media {
namespace {

const std::string kAudio = std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/audio/";

using test_support::MemoryStream;

std::vector<std::uint64_t> frames_of(ByteStream& stream, const MpegLayout& layout) {
  std::vector<std::uint64_t> out;
  (void)walk_frames(stream, FrameFormat::Mp3, layout, [&](const Frame& f) { out.push_back(f.pos); });
  return out;
}

// The check of an info frame's count reads small pieces of a long book, not all of it. A constant
// bit rate's count follows from the bytes, so a count off by a few percent is told, whether the
// encoder pads frames to keep the rate's mean or not; a variable rate's count is never taken,
// as no sampling tells one a few percent off.
TEST(MediaMpegFrames, InfoFrameCheckTakesOnlyACountTheBytesProve) {
  constexpr std::uint32_t kFrames = 20'000;
  // MPEG-1 Layer III at 44.1 kHz: 128 kbit/s takes 417.96 bytes a frame (417, padded 418), 64
  // kbit/s 208.98.
  const auto frame = [](char rate_bits, bool padded, std::size_t bytes) {
    std::string f(bytes, '\0');
    f[0] = '\xFF', f[1] = '\xFB', f[2] = static_cast<char>(rate_bits | (padded ? 0x02 : 0)), f[3] = '\x64';
    return f;
  };
  std::string unpadded, padded, variable;
  double share = 0;
  for (std::uint32_t k = 0; k < kFrames; ++k) {
    unpadded += frame('\x90', false, 417);
    // Padded where the mean falls a slot behind, as encoders do.
    const bool pad = share + 417.959 - (static_cast<double>(padded.size()) + 417) >= 1;
    padded += frame('\x90', pad, pad ? 418 : 417);
    share += 417.959;
    variable += (k / 50) % 2 == 0 ? frame('\x90', false, 417) : frame('\x50', false, 208);
  }
  struct Case {
    const char* name;
    const std::string& book;
    double off;
    bool agrees;
  };
  const Case cases[] = {
      {"never padded, exact", unpadded, 1.0, true},  {"never padded, 0.97", unpadded, 0.97, false},
      {"never padded, 1.03", unpadded, 1.03, false}, {"never padded, 0.9", unpadded, 0.9, false},
      {"never padded, 1.1", unpadded, 1.1, false},   {"padded, exact", padded, 1.0, true},
      {"padded, 0.995", padded, 0.995, false},       {"padded, 1.005", padded, 1.005, false},
      {"variable, exact", variable, 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first frame stands for the info frame.
    const std::optional<FrameHeader> first = parse_frame_header(FrameFormat::Mp3, test_support::bytes_at(c.book, 0));
    ASSERT_TRUE(first);
    MpegLayout layout;
    layout.file_size = c.book.size();
    layout.audio_start = first->size;
    layout.info = Mp3InfoFrame{};
    layout.info->frames = static_cast<std::uint32_t>((kFrames - 1) * c.off);
    layout.info->bytes = static_cast<std::uint32_t>(c.book.size());
    MemoryStream stream(c.book);
    EXPECT_EQ(info_frame_agrees(stream, layout), c.agrees);
    EXPECT_LT(stream.bytes_read(), c.book.size() / 4);
  }
}

// A real encoder's constant rate is taken from its info frame without a walk; its variable rate
// never is.
TEST(MediaMpegFrames, AnEncodersConstantRateCountIsTakenItsVariableRateNot) {
  for (const auto& [name, agrees] : {std::pair{"seek.mp3", true}, std::pair{"tone.mp3", true}, std::pair{"seek_vbr.mp3", false}}) {
    SCOPED_TRACE(name);
    const std::string bytes = test_support::read_file(kAudio + name);
    MemoryStream stream(bytes);
    const std::optional<MpegLayout> layout = read_layout(stream, FrameFormat::Mp3);
    ASSERT_TRUE(layout && layout->info);
    EXPECT_EQ(info_frame_agrees(stream, *layout), agrees);
  }
}

TEST(MediaMpegFrames, AReadFailingAfterTheBlockMovedEndsTheWalkWithAnError) {
  // Text between two parts, placed so that the frame after it ends past a block of the walk:
  // confirming it moves the block on, and reading its header again must go back to the file.
  const std::string part = test_support::read_file(kAudio + "seek_vbr.mp3");
  std::string book;
  while (book.size() < 300 * 1024) book += part;
  for (std::uint64_t junk_at = 255 * 1024; junk_at < 257 * 1024; junk_at += 97) {
    SCOPED_TRACE(junk_at);
    const std::string bytes = book.substr(0, junk_at) + std::string(300, 'x') + book.substr(junk_at);
    MemoryStream whole(bytes);
    const std::optional<MpegLayout> layout = read_layout(whole, FrameFormat::Mp3);
    ASSERT_TRUE(layout);
    const std::vector<std::uint64_t> all = frames_of(whole, *layout);
    ASSERT_FALSE(all.empty());
    // The first frame after the text, which the walk reads a second time.
    const auto after = std::upper_bound(all.begin(), all.end(), junk_at + 300);
    ASSERT_NE(after, all.end());
    MemoryStream failing(bytes, *after);
    std::vector<std::uint64_t> visited;
    const std::error_code error =
        walk_frames(failing, FrameFormat::Mp3, *layout, [&](const Frame& f) { visited.push_back(f.pos); });
    if (error) {
      ASSERT_LE(visited.size(), all.size());
      EXPECT_TRUE(std::equal(visited.begin(), visited.end(), all.begin()));
    } else {
      EXPECT_EQ(visited, all);  // the header was still in the block
    }
  }
}

TEST(MediaMpegFrames, TheLayoutAndTheWalkDoNotDependOnWhereTheStreamStood) {
  // A short file without a leading tag, its audio at byte 0 and an ID3v1 tag at its end: the same
  // from a stream that another reader has just moved.
  std::string id3v1(128, ' ');
  id3v1.replace(0, 3, "TAG");
  const std::string bytes = test_support::without_tags(test_support::read_file(kAudio + "rate_44100.mp3")) + id3v1;
  ASSERT_LT(bytes.size(), 256u * 1024);
  MemoryStream fresh(bytes);
  const std::optional<MpegLayout> expected = read_layout(fresh, FrameFormat::Mp3);
  ASSERT_TRUE(expected);
  EXPECT_EQ(expected->first_frame, 0u);
  EXPECT_EQ(expected->tail_tags, 128u);
  const std::vector<std::uint64_t> frames = frames_of(fresh, *expected);
  EXPECT_GT(frames.size(), 30u);
  MemoryStream moved(bytes);
  std::uint8_t probe[10];
  ASSERT_EQ(read_at(moved, 3, probe, sizeof probe), sizeof probe);
  const std::optional<MpegLayout> layout = read_layout(moved, FrameFormat::Mp3);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->first_frame, expected->first_frame);
  EXPECT_EQ(layout->audio_start, expected->audio_start);
  EXPECT_EQ(layout->tail_tags, 128u);
  EXPECT_EQ(frames_of(moved, *layout), frames);
}


// A long book is walked in two halves at once: the index and the length are those of one walk
// from the start, whether the second half's first frame is one the first walk comes to or not
// (it lies in a tag that holds frames, which the first walk passes over).
TEST(MediaMpegFrames, AWalkInTwoHalvesFindsWhatOneWalkFinds) {
  const std::string part = test_support::read_file(kAudio + "seek_vbr.mp3");
  const std::string tagged = test_support::read_file(kAudio + "seek_joined.mp3");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"VBR parts joined", part + part + part + part},
      {"parts with tags joined", tagged + tagged},
      {"parts of three rates joined", test_support::parts_of_three_rates(kAudio) + test_support::parts_of_three_rates(kAudio)},
      {"junk in the middle", part + std::string(3000, '\x55') + part},
      // A tag's cover or text may hold anything, audio frames too.
      {"the middle inside a tag that holds frames",
       part + test_support::id3v2_tag(test_support::without_tags(part) + test_support::without_tags(part)) + part},
      {"cut off", (part + part).substr(0, 2 * part.size() - 777)},
      // Glued to more junk than the library passes over, the first frame is not heard, yet counts
      // on the library's timeline.
      {"junk before the audio", test_support::with_junk_before_audio(part + part, std::string(70'000, '\x55'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamOpener opener = [&](const std::filesystem::path&, std::unique_ptr<ByteStream>& out) {
      out = std::make_unique<MemoryStream>(c.bytes);
      return std::error_code{};
    };
    // The time of every heard frame on the timeline of a decode from the start.
    std::map<std::uint64_t, std::int64_t> tick_at;
    {
      MemoryStream stream(c.bytes);
      const std::optional<MpegLayout> layout = read_layout(stream, FrameFormat::Mp3);
      ASSERT_TRUE(layout);
      std::int64_t ticks = 0;
      (void)walk_frames(stream, FrameFormat::Mp3, *layout, [&](const Frame& f) {
        const std::int64_t step = static_cast<std::int64_t>(f.header.samples) * (kMpegTicksPerSecond / f.header.rate);
        if (f.decoded) tick_at[f.pos] = ticks;
        if (f.decoded || tick_at.empty()) ticks += step;
      });
    }
    const WalkSplit one_walk{.halves_from = UINT64_MAX};
    const WalkSplit in_halves{.halves_from = 0};
    const auto whole = Mp3FrameIndex::build("book.mp3", opener, one_walk);
    const std::optional<double> whole_length = walked_length("book.mp3", FrameFormat::Mp3, opener, one_walk);
    const auto halves = Mp3FrameIndex::build("book.mp3", opener, in_halves);
    const std::optional<double> halves_length = walked_length("book.mp3", FrameFormat::Mp3, opener, in_halves);
    ASSERT_TRUE(whole && halves);
    ASSERT_TRUE(whole->length());
    EXPECT_EQ(halves->length(), whole->length());
    EXPECT_EQ(halves_length, whole_length);
    EXPECT_EQ(halves->audio_end(), whole->audio_end());
    EXPECT_EQ(halves->end_padding().has_value(), whole->end_padding().has_value());
    if (halves->end_padding() && whole->end_padding()) {
      EXPECT_EQ(halves->end_padding()->first, whole->end_padding()->first);
      EXPECT_EQ(halves->end_padding()->last, whole->end_padding()->last);
    }
    for (const auto* index : {whole.get(), halves.get()}) {
      for (const Mp3FrameIndex::Point& p : index->all_points()) {
        const auto at = tick_at.find(p.pos);
        ASSERT_NE(at, tick_at.end()) << "a point at " << p.pos << ", no heard frame";
        EXPECT_EQ(p.ticks, at->second) << "the point at " << p.pos;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::media
