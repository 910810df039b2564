// The stages of a book's scan: the same answers and the same reads whichever asks first, and one
// open of the book for the metadata readers' own reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/frame_index_cache.h"
#include "metadata/track_scan.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/watched_reads.h"

namespace ostrel::metadata {
namespace {

const std::filesystem::path kSource(OSTREL_SOURCE_DIR);

// What the three public stages answer.
struct Answers {
  std::optional<std::string> title;
  std::optional<double> duration_s;
  std::optional<std::uint16_t> channels;
  std::vector<std::pair<std::string, double>> chapters;
  bool operator==(const Answers&) const = default;
};

struct Costs {
  int opens = 0;
  std::uint64_t bytes = 0;
};

enum class Stage { Tags, Properties, Chapters };

// Scans the book asking for the stages in `order`, counting what is opened and read through the opener.
std::pair<Answers, Costs> scan_in_order(const std::filesystem::path& book, const std::array<Stage, 3>& order) {
  Costs costs;
  const media::StreamOpener watched = test_support::watched_reads([&](std::size_t, std::size_t got) { costs.bytes += got; });
  TrackScan scan(book.string(), book, true, [&](const std::filesystem::path& path, std::unique_ptr<media::ByteStream>& out) {
    ++costs.opens;
    return watched(path, out);
  });
  Answers answers;
  for (const Stage stage : order) {
    switch (stage) {
      case Stage::Tags:
        if (scan.tags()) answers.title = scan.tags()->title;
        break;
      case Stage::Properties:
        answers.duration_s = scan.properties().duration_s;
        answers.channels = scan.properties().channels;
        break;
      case Stage::Chapters:
        for (const Chapter& c : scan.chapters()) answers.chapters.emplace_back(c.title, c.start_time);
        break;
    }
  }
  return {answers, costs};
}

TEST(MetadataTrackScan, TheStagesAnswerAndReadAlikeWhicheverIsAskedFirst) {
  struct Book {
    const char* fixture;
    const char* kind;
  };
  const Book books[] = {
      {"tests/fixtures/audio/seek_vbr_no_header.mp3", "an MP3 whose length takes a walk, no chapters: the raw scan and the probe"},
      {"tests/fixtures/audio/rate_44100.mp3", "an MP3 whose info frame tells its length"},
      {"tests/fixtures/metadata/id3v23_chap.mp3", "an MP3 with chapter frames"},
      {"tests/fixtures/metadata/chapter_track.m4b", "an M4B with a chapter track"},
      {"tests/fixtures/metadata/tagged.mka", "a Matroska file, its tags from the probe"},
      {"tests/fixtures/metadata/comments.flac", "a FLAC file with chapter comments"},
  };
  std::array<Stage, 3> order{Stage::Tags, Stage::Properties, Stage::Chapters};
  for (const Book& b : books) {
    SCOPED_TRACE(b.kind);
    const std::filesystem::path book = kSource / b.fixture;
    std::sort(order.begin(), order.end());
    const auto [first_answers, first_costs] = scan_in_order(book, order);
    EXPECT_TRUE(first_answers.duration_s.has_value());
    while (std::next_permutation(order.begin(), order.end())) {
      SCOPED_TRACE("order " + std::to_string(static_cast<int>(order[0])) + std::to_string(static_cast<int>(order[1])) +
                   std::to_string(static_cast<int>(order[2])));
      const auto [answers, costs] = scan_in_order(book, order);
      EXPECT_EQ(answers, first_answers);
      EXPECT_EQ(costs.bytes, first_costs.bytes);
      EXPECT_EQ(costs.opens, first_costs.opens);
    }
  }
}

TEST(MetadataTrackScan, ABookWhoseLengthTakesAWalkIsReadAboutOnceWhateverAsksFirst) {
  // The raw chapter scan keeps the bytes it read for the probe after it, also when the chapters
  // are asked for before the properties. A book of a VBR MP3 without an info frame, joined 120
  // times (6.6 MB): the tag reader's look at its first and last frames is small beside it.
  const test_support::TempDir dir;
  const std::filesystem::path book = dir / "joined.mp3";
  const std::string part = test_support::read_file(kSource / "tests/fixtures/audio/seek_vbr_no_header.mp3");
  std::string joined;
  for (int i = 0; i < 120; ++i) joined += part;
  ASSERT_TRUE(test_support::write_file(book, joined));
  const double size = static_cast<double>(joined.size());
  for (const auto& order : {std::array{Stage::Tags, Stage::Properties, Stage::Chapters},
                            std::array{Stage::Chapters, Stage::Properties, Stage::Tags},
                            std::array{Stage::Properties, Stage::Chapters, Stage::Tags}}) {
    SCOPED_TRACE(static_cast<int>(order[0]));
    const auto [answers, costs] = scan_in_order(book, order);
    ASSERT_TRUE(answers.duration_s);
    EXPECT_GT(*answers.duration_s, 119 * 12.096) << "the walk measured every part";
    EXPECT_LE(static_cast<double>(costs.bytes), 1.1 * size);
  }
}

TEST(MetadataTrackScan, TheMetadataReadersShareOneOpenOfTheBook) {
  struct Book {
    const char* fixture;
    const char* kind;
  };
  // Books whose properties need no probe (constant-rate or MP4): nothing but the one open reads them
  // through the opener.
  for (const Book b : {Book{"tests/fixtures/metadata/chapter_track.m4b", "movie box, properties and chapter titles"},
                       Book{"tests/fixtures/metadata/chapter_track_only.m4b", "the chapter track alone"},
                       Book{"tests/fixtures/audio/tone.mp3", "frames, info frame and raw chapter scan"},
                       Book{"tests/fixtures/metadata/id3v24_chap.mp3", "frames, info frame and chapter frames"}}) {
    SCOPED_TRACE(b.kind);
    const auto [answers, costs] = scan_in_order(kSource / b.fixture, {Stage::Tags, Stage::Properties, Stage::Chapters});
    EXPECT_TRUE(answers.duration_s.has_value());
    EXPECT_EQ(costs.opens, 1);
    EXPECT_GT(costs.bytes, 0u);
  }
}

TEST(MetadataTrackScan, AFileThatIsNotRegularIsNotOpenedForItsTagsOrChapters) {
  const std::filesystem::path folder = kSource / "tests/fixtures/metadata";
  Costs costs;
  TrackScan scan(folder.string(), folder, false, [&](const std::filesystem::path& path, std::unique_ptr<media::ByteStream>& out) {
    ++costs.opens;
    return media::open_file_stream(path, out);
  });
  EXPECT_FALSE(scan.tags().has_value());
  EXPECT_TRUE(scan.chapters().empty());
  EXPECT_EQ(costs.opens, 0);
}

}  // namespace
}  // namespace ostrel::metadata
