// How often a book's bytes are read between its scan and its playback: one walk per file while it
// stays the same, kept between runs when a folder is given, and nothing read past the audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/decoding_source.h"
#include "media/frame_index_cache.h"
#include "metadata/track_info.h"
#include "support.h"
#include "support/files.h"
#include "support/mp3_variants.h"
#include "support/temp_dir.h"
#include "support/watched_reads.h"

namespace ostrel::audio {
namespace {

using testing::next_sample_waiting;

// Counts the bytes read through it, on every thread.
struct ReadCounter {
  std::atomic<std::uint64_t> bytes{0};

  media::StreamOpener opener() {
    return test_support::watched_reads([this](std::size_t, std::size_t got) { bytes += got; });
  }
  std::uint64_t take() { return bytes.exchange(0); }
};

// MPEG-1 Layer III frames at 44.1 kHz, mono, 32 kbps (104 bytes) or 64 kbps (208 bytes), each
// 1,152 samples of silence: an hour of them is about 18 MB, as a spoken book at 32 kbps.
void append_frames(std::string& out, std::size_t frames, bool big) {
  std::string frame(big ? 208 : 104, '\0');
  frame[0] = static_cast<char>(0xFF);
  frame[1] = static_cast<char>(0xFB);
  frame[2] = static_cast<char>(big ? 0x50 : 0x10);
  frame[3] = static_cast<char>(0xC0);
  for (std::size_t i = 0; i < frames; ++i) out += frame;
}

// One part of a joined book: an ID3v2 tag with `padding` bytes, the frames, an ID3v1 tag.
void append_part(std::string& out, std::size_t frames, std::size_t padding = 4096) {
  out += test_support::id3v2_tag(std::string(padding, '\0'));
  for (std::size_t i = 0; i < frames; i += 100) append_frames(out, std::min<std::size_t>(100, frames - i), (i / 100) % 3 == 0);
  out += "TAG" + std::string(125, ' ');
}

constexpr double kRate = 44100.0;
constexpr double kFramesPerSecond = kRate / 1152.0;

// Pulls `samples` samples (or all there are) from a source.
void pull(DecodingSource& src, std::size_t samples) {
  for (std::size_t i = 0; i < samples && next_sample_waiting(src); ++i) {
  }
}

TEST(AudioReadOnce, AJoinedBookScannedThenResumedIsWalkedOnce) {
  const test_support::TempDir dir;
  const std::filesystem::path book = dir / "book.mp3";
  std::string bytes;
  for (int part = 0; part < 6; ++part) append_part(bytes, static_cast<std::size_t>(600 * kFramesPerSecond));
  ASSERT_TRUE(test_support::write_file(book, bytes));
  const double size = static_cast<double>(bytes.size());

  ReadCounter reads;
  const auto indexes = std::make_shared<media::FrameIndexCache>();
  const Result<metadata::TrackInfo> info = metadata::read_track_metadata(book.string(), reads.opener(), indexes.get());
  ASSERT_TRUE(info) << info.error();
  EXPECT_NEAR(info->duration, 3600.0, 1.0);
  const std::uint64_t scan = reads.take();
  auto src = DecodingSource::open(book.string(), 3000.0, std::make_shared<SharedLevels>(), nullptr, reads.opener(), indexes);
  ASSERT_TRUE(src) << src.error();
  pull(**src, 44100);
  src->reset();
  const std::uint64_t load = reads.take();
  EXPECT_TRUE(indexes->known(book)) << "the scan's walk made the index";
  EXPECT_LE(static_cast<double>(scan), 1.1 * size) << "the chapter search and the walk share their reads";
  EXPECT_LE(static_cast<double>(load), 0.2 * size) << "the load seeks by the scan's walk";
  EXPECT_LE(static_cast<double>(scan + load), 1.3 * size);
}

TEST(AudioReadOnce, AKeptIndexSparesTheWalkInANewProcess) {
  const test_support::TempDir dir;
  const auto indexes = std::make_shared<media::FrameIndexCache>(dir / "indexes");
  const std::filesystem::path book = dir / "book.mp3";
  std::string bytes;
  append_part(bytes, static_cast<std::size_t>(1200 * kFramesPerSecond));
  ASSERT_TRUE(test_support::write_file(book, bytes));
  const double size = static_cast<double>(bytes.size());

  ReadCounter reads;
  auto first = DecodingSource::open(book.string(), 1000.0, std::make_shared<SharedLevels>(), nullptr, reads.opener(), indexes);
  ASSERT_TRUE(first) << first.error();
  first->reset();
  EXPECT_GE(static_cast<double>(reads.take()), size);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "indexes"), std::filesystem::directory_iterator{}), 1);

  indexes->forget();  // as a new process starts
  const auto kept = indexes->known(book);
  const auto walked = media::Mp3FrameIndex::build(book);
  ASSERT_TRUE(kept && walked);
  EXPECT_EQ(kept->points(), walked->points());
  EXPECT_TRUE(std::equal(kept->all_points().begin(), kept->all_points().end(), walked->all_points().begin(),
                         [](const auto& a, const auto& b) { return a.pos == b.pos && a.ticks == b.ticks; }));
  EXPECT_EQ(kept->audio_end(), walked->audio_end());
  EXPECT_EQ(kept->length(), walked->length());

  // An encoder's end padding, which seeks by the index trim, is kept with it too.
  const std::filesystem::path padded = dir / "padded.mp3";
  std::filesystem::copy_file(testing::fixture("rate_8000.mp3"), padded);
  const auto padded_walk = indexes->index(padded);
  ASSERT_TRUE(padded_walk && padded_walk->end_padding());
  indexes->forget();
  const auto padded_kept = indexes->known(padded);
  ASSERT_TRUE(padded_kept && padded_kept->end_padding());
  EXPECT_EQ(padded_kept->end_padding()->first, padded_walk->end_padding()->first);
  EXPECT_EQ(padded_kept->end_padding()->last, padded_walk->end_padding()->last);
  indexes->forget();
  auto again = DecodingSource::open(book.string(), 600.0, std::make_shared<SharedLevels>(), nullptr, reads.opener(), indexes);
  ASSERT_TRUE(again) << again.error();
  pull(**again, 44100);
  again->reset();
  EXPECT_LE(static_cast<double>(reads.take()), 0.2 * size);

  // A damaged kept file is no index: the book is walked again.
  indexes->forget();
  for (const auto& kept : std::filesystem::directory_iterator(dir / "indexes")) {
    std::filesystem::resize_file(kept.path(), std::filesystem::file_size(kept.path()) - 3);
  }
  auto rewalked = DecodingSource::open(book.string(), 600.0, std::make_shared<SharedLevels>(), nullptr, reads.opener(), indexes);
  ASSERT_TRUE(rewalked) << rewalked.error();
  rewalked->reset();
  EXPECT_GE(static_cast<double>(reads.take()), size);
}

TEST(AudioReadOnce, AnotherFileInThePlaceOfTheIndexedOneIsWalkedAnew) {
  // Same path, size and modification time, another file: a copy that keeps the times, renamed over it.
  const test_support::TempDir dir;
  const std::filesystem::path book = dir / "book.mp3";
  const std::filesystem::path other = dir / "other.mp3";
  media::FrameIndexCache indexes;
  std::string a;
  append_frames(a, 40, true);
  append_frames(a, 2000, false);
  std::string b;
  append_frames(b, 2000, false);
  append_frames(b, 40, true);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_TRUE(test_support::write_file(book, a));
  ASSERT_TRUE(test_support::write_file(other, b));
  std::filesystem::last_write_time(other, std::filesystem::last_write_time(book));
  const auto before = indexes.index(book);
  ASSERT_TRUE(before);
  std::filesystem::rename(other, book);
  const auto after = indexes.index(book);
  ASSERT_TRUE(after);
  EXPECT_NE(before, after);
  EXPECT_EQ(after->at_or_before(INT64_MAX).pos, media::Mp3FrameIndex::build(book)->at_or_before(INT64_MAX).pos);
  EXPECT_NE(before->at_or_before(INT64_MAX).pos, after->at_or_before(INT64_MAX).pos);
}

TEST(AudioReadOnce, TheSourceStopsReadingWhereTheAudioEnds) {
  // A download that stopped: its audio, then a preallocated tail of zeros (sparse on disk).
  const test_support::TempDir dir;
  const std::filesystem::path book = dir / "book.mp3";
  std::string bytes;
  append_part(bytes, static_cast<std::size_t>(60 * kFramesPerSecond));
  const std::uint64_t audio = bytes.size();
  ASSERT_TRUE(test_support::write_file(book, bytes));
  constexpr std::uint64_t kZeros = 256ull << 20;
  std::filesystem::resize_file(book, audio + kZeros);

  const auto indexes = std::make_shared<media::FrameIndexCache>();
  ASSERT_TRUE(metadata::read_track_metadata(book.string(), {}, indexes.get()));  // the scan walks it
  ReadCounter reads;
  auto src = DecodingSource::open(book.string(), 0.0, std::make_shared<SharedLevels>(), nullptr, reads.opener(), indexes);
  ASSERT_TRUE(src) << src.error();
  std::size_t samples = 0;
  while (next_sample_waiting(**src)) ++samples;
  EXPECT_NEAR(static_cast<double>(samples) / kRate, 60.0, 0.5);
  EXPECT_LE(reads.take(), audio + (1u << 20)) << "the zeros after the audio are not read";
}

TEST(AudioReadOnce, ATagFollowedByZerosIsReadAFewTimesAtMost) {
  // A preallocated download whose tag (with its cover) was written first: the library's search
  // for the first frame must not start over and over on the zeros.
  const test_support::TempDir dir;
  for (const char* name : {"zeros.mp3", "zeros.aac", "zeros.flac", "zeros.m4b", "zeros.ogg"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path book = dir / name;
    std::string bytes;
    constexpr std::size_t kCover = 117 * 1024;
    std::mt19937 random(5);
    std::string cover(kCover, '\0');
    for (char& c : cover) c = static_cast<char>(random() & 0xFF);
    bytes = test_support::id3v2_tag(cover) + std::string(5 << 20, '\0');
    ASSERT_TRUE(test_support::write_file(book, bytes));
    const std::uint64_t limit = std::min<std::uint64_t>(3 * bytes.size(), 3 * media::kAudioStartWindow);
    ReadCounter reads;
    (void)metadata::read_track_metadata(book.string(), reads.opener());
    // The scan's opener also serves the tag reader's look for where the audio begins, which
    // reads up to the window once more.
    EXPECT_LE(reads.take(), limit + std::min<std::uint64_t>(bytes.size(), media::kAudioStartWindow)) << "scan";
    (void)DecodingSource::open(book.string(), 0.0, std::make_shared<SharedLevels>(), nullptr, reads.opener());
    EXPECT_LE(reads.take(), limit) << "load";
  }
}

}  // namespace
}  // namespace ostrel::audio
