// A frame index kept in the data folder is trusted only when it is whole and means what an index
// of that book means: a damaged or crafted file is refused and the book walked again.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "media/frame_index_cache.h"
#include "media/mpeg_frames.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::media {
namespace {

const std::string kAudio = std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/audio/";

bool same_index(const Mp3FrameIndex& a, const Mp3FrameIndex& b) {
  if (a.points() != b.points() || a.audio_end() != b.audio_end() || a.length() != b.length()) return false;
  if (a.end_padding().has_value() != b.end_padding().has_value()) return false;
  if (a.end_padding() && (a.end_padding()->first != b.end_padding()->first || a.end_padding()->last != b.end_padding()->last)) {
    return false;
  }
  for (std::size_t i = 0; i < a.points(); ++i) {
    if (a.all_points()[i].pos != b.all_points()[i].pos || a.all_points()[i].ticks != b.all_points()[i].ticks) return false;
  }
  return true;
}

// The bytes read by this process so far, as the system counts them.
std::uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string field;
  std::uint64_t value = 0;
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return 0;
}

class MediaKeptIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(kAudio + "seek_vbr.mp3", book_);
    walked_ = indexes_.index(book_);
    ASSERT_TRUE(walked_);
    ASSERT_GT(walked_->points(), 4u);
    ASSERT_TRUE(walked_->length());
    kept_ = detail::kept_index_file(dir_ / "indexes", book_);
    bytes_ = test_support::read_file(kept_);
    ASSERT_FALSE(bytes_.empty());
    ASSERT_FALSE(platform::file_version(book_, version_));
  }

  // Whether a new process would take `bytes` in the kept file's place: refused, it walks the
  // book again and finds what a walk finds.
  bool taken_from_folder(const std::string& bytes) {
    EXPECT_TRUE(test_support::write_file(kept_, bytes));
    indexes_.forget();
    const bool taken = indexes_.known(book_) != nullptr;
    indexes_.forget();
    if (!taken) {
      const auto again = indexes_.index(book_);
      EXPECT_TRUE(again && same_index(*again, *walked_));
    }
    return taken;
  }

  const test_support::TempDir dir_;
  FrameIndexCache indexes_{dir_ / "indexes"};
  const std::filesystem::path book_ = dir_ / "book.mp3";
  std::shared_ptr<const Mp3FrameIndex> walked_;
  std::filesystem::path kept_;
  std::string bytes_;
  platform::FileVersion version_;
};

TEST_F(MediaKeptIndex, AWholeIndexIsTakenBackAsItWasWalked) {
  const auto decoded = detail::decode_kept_index(bytes_, book_, version_);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(same_index(*decoded, *walked_));
  EXPECT_TRUE(taken_from_folder(bytes_));
}

TEST_F(MediaKeptIndex, EverySingleBitFlipIsRefused) {
  std::size_t taken = 0;
  for (std::size_t bit = 0; bit < bytes_.size() * 8; ++bit) {
    std::string flipped = bytes_;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    if (detail::decode_kept_index(flipped, book_, version_)) ++taken;
  }
  EXPECT_EQ(taken, 0u) << "of " << bytes_.size() * 8 << " flips";
}

TEST_F(MediaKeptIndex, DamagedFilesAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"a byte short", bytes_.substr(0, bytes_.size() - 1)},
      {"without its checksum", bytes_.substr(0, bytes_.size() - 8)},
      {"a byte more", bytes_ + "x"},
      {"its first half", bytes_.substr(0, bytes_.size() / 2)},
      {"another book's", test_support::read_file(kAudio + "seek.mp3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(taken_from_folder(c.bytes));
  }
}

TEST_F(MediaKeptIndex, CraftedIndexesThatDoNotMeanTheBookAreRefused) {
  // Each made with a right checksum, so only what the points mean can refuse it.
  using Points = std::deque<Mp3FrameIndex::Point>;
  const Points points = walked_->all_points();
  const double length = *walked_->length();
  const std::uint64_t size = std::filesystem::file_size(book_);
  const std::int64_t last_ticks = points.back().ticks;
  const auto scaled_times = [&](std::int64_t factor) {
    Points out = points;
    for (auto& p : out) p.ticks *= factor;
    return out;
  };
  struct Case {
    const char* name;
    Points points;
    std::uint64_t audio_end;
    std::optional<double> length;
    std::optional<Mp3FrameIndex::Padding> padding;
    bool taken;
  };
  const std::uint64_t end = walked_->audio_end();
  const auto padding = walked_->end_padding();
  const Mp3FrameIndex::Padding near_end{last_ticks, last_ticks + 1000 * (kMpegTicksPerSecond / 16000)};
  std::vector<Case> cases = {
      {"as walked", points, end, length, padding, true},
      {"an end padding of 1,000 samples after the last point", points, end, length, near_end, true},
      {"a length that is not a number", points, end, std::numeric_limits<double>::quiet_NaN(), padding, false},
      {"a negative length", points, end, -5.0, padding, false},
      {"a length of 1e300", points, end, 1e300, padding, false},
      {"an infinite length", points, end, std::numeric_limits<double>::infinity(), padding, false},
      {"the length doubled", points, end, 2 * length, padding, false},
      {"half the length", points, end, length / 2, padding, false},
      {"the audio ending at a quarter of the file", points, size / 4, length, padding, false},
      {"the audio ending at the last point", points, points.back().pos, length, padding, false},
      {"the audio ending past the file", points, size + 1, length, padding, false},
      {"a padding over all of time", points, end, length, Mp3FrameIndex::Padding{0, INT64_MAX}, false},
      {"a padding from the lowest time", points, end, length, Mp3FrameIndex::Padding{INT64_MIN, 0}, false},
      {"a padding that ends before it starts", points, end, length, Mp3FrameIndex::Padding{near_end.last, near_end.first}, false},
      {"an empty padding", points, end, length, Mp3FrameIndex::Padding{near_end.first, near_end.first}, false},
      {"the times doubled", scaled_times(2), end, length, padding, false},
  };
  // Bytes per second outside what an MP3 stream carries (8 to 448 kbit/s; this book's are 37).
  const auto scaled = [&](double time_factor, double pos_factor) {
    Points out = points;
    for (auto& p : out) {
      p.ticks = static_cast<std::int64_t>(static_cast<double>(p.ticks) * time_factor);
      p.pos = static_cast<std::uint64_t>(static_cast<double>(p.pos) * pos_factor);
    }
    return out;
  };
  // The length as far after the last point as the walk found it, so only the bytes refuse it.
  const double after_last = length - static_cast<double>(last_ticks) / kMpegTicksPerSecond;
  const auto length_of = [&](const Points& p) { return static_cast<double>(p.back().ticks) / kMpegTicksPerSecond + after_last; };
  const Points squeezed = scaled(6, 4400.0 / static_cast<double>(end));
  cases.push_back({"74 s of points over 4,400 bytes of audio", squeezed, squeezed.back().pos + 100, length_of(squeezed), padding, false});
  for (const double factor : {8.0, 1.0 / 16}) {
    const Points times = scaled(factor, 1);
    cases.push_back({factor > 1 ? "the times 8 times as long" : "the times a sixteenth as long", times, end, length_of(times), padding, false});
  }
  const Points twice = scaled(2, 1);
  cases.push_back({"the times twice as long, within what a stream carries", twice, end, length_of(twice), padding, true});
  cases.push_back({"one point and the audio ending at byte 1", Points{{0, 0}}, 1, 2.0, std::nullopt, false});
  Points repeated_pos = points;
  repeated_pos[2].pos = repeated_pos[1].pos;
  cases.push_back({"two points at one place", repeated_pos, end, length, padding, false});
  Points repeated_time = points;
  repeated_time[2].ticks = repeated_time[1].ticks;
  cases.push_back({"two points at one time", repeated_time, end, length, padding, false});
  Points past = points;
  past.back().pos = size;
  cases.push_back({"a point at the file's end", past, size, length, padding, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto crafted = Mp3FrameIndex::restore(c.points, c.audio_end, c.length, c.padding);
    ASSERT_TRUE(crafted);
    EXPECT_EQ(taken_from_folder(detail::encode_kept_index(book_, version_, *crafted)), c.taken);
  }
}

TEST_F(MediaKeptIndex, AFileFarLargerThanTheBookCouldNeedIsNotRead) {
  // A sparse 2 GiB file where the index is kept: refused from its size alone.
  {
    std::ofstream(kept_, std::ios::binary | std::ios::trunc) << bytes_;
  }
  std::filesystem::resize_file(kept_, std::uint64_t{2} << 30);
  indexes_.forget();
  const std::uint64_t before = bytes_read_by_process();
  EXPECT_FALSE(indexes_.known(book_));
  EXPECT_LT(bytes_read_by_process() - before, std::uint64_t{1} << 20);
}

// A book that changes while it is walked (a download still being written) is walked again: an
// index of what it held before is neither answered nor kept. One that keeps changing has none.
TEST_F(MediaKeptIndex, ABookThatChangesDuringItsWalkIsWalkedAgain) {
  const std::string part = test_support::read_file(kAudio + "seek_vbr.mp3");
  struct Case {
    const char* name;
    int changes;  // the walks during which it grows
    bool indexed;
  };
  for (const Case& c : {Case{"once", 1, true}, Case{"twice", 2, true}, Case{"at every walk", 1000, false}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path book = dir_ / (std::string("growing-") + c.name + ".mp3");
    ASSERT_TRUE(test_support::write_file(book, part));
    int changes = c.changes;
    // Grows once the walk has opened it: the walk reads what the file held then.
    const StreamOpener growing = [&](const std::filesystem::path& at, std::unique_ptr<ByteStream>& out) {
      const std::error_code opened = open_file_stream(at, out);
      if (changes-- > 0) std::ofstream(at, std::ios::binary | std::ios::app) << part;
      return opened;
    };
    const auto index = indexes_.index(book, growing);
    const auto whole = Mp3FrameIndex::build(book);
    ASSERT_TRUE(whole);
    indexes_.forget();
    const auto kept = indexes_.known(book);
    if (c.indexed) {
      ASSERT_TRUE(index && kept);
      EXPECT_TRUE(same_index(*index, *whole)) << "the index is of the book as it now stands";
      EXPECT_TRUE(same_index(*kept, *whole));
    } else {
      EXPECT_FALSE(index);
      EXPECT_FALSE(kept);
    }
  }
}

// A library of several hundred books keeps the index of each between runs: the folder is bound
// by the bytes its indexes take, the least recently written going first, not by their number.
TEST(MediaKeptIndexes, ALibraryOfHundredsOfBooksKeepsItsOwnAndTheOldestGoPastTheBound) {
  const test_support::TempDir dir;
  FrameIndexCache indexes(dir / "indexes");
  const std::string book = test_support::read_file(kAudio + "seek_vbr.mp3");
  constexpr int kBooks = 300;
  std::vector<std::filesystem::path> books;
  for (int i = 0; i < kBooks; ++i) {
    books.push_back(dir / ("book" + std::to_string(i) + ".mp3"));
    ASSERT_TRUE(test_support::write_file(books.back(), book));
    ASSERT_TRUE(indexes.index(books.back()));
  }
  indexes.forget();
  int kept = 0;
  for (const auto& b : books) kept += indexes.known(b) != nullptr;
  EXPECT_EQ(kept, kBooks);

  // Written in the books' order; past a bound of the bytes of the later half, the first half goes.
  const auto now = std::filesystem::file_time_type::clock::now();
  std::uint64_t later_half = 0;
  for (int i = 0; i < kBooks; ++i) {
    const std::filesystem::path file = detail::kept_index_file(dir / "indexes", books[static_cast<std::size_t>(i)]);
    std::filesystem::last_write_time(file, now - std::chrono::minutes(kBooks - i));
    if (i >= kBooks / 2) later_half += std::filesystem::file_size(file);
  }
  detail::drop_oldest_kept_indexes(dir / "indexes", later_half);
  indexes.forget();
  for (int i = 0; i < kBooks; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(indexes.known(books[static_cast<std::size_t>(i)]) != nullptr, i >= kBooks / 2);
  }
}

}  // namespace
}  // namespace ostrel::media
