#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "media/byte_stream.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::media {
namespace {

// A file that grows or shrinks after it was opened is still read at the places asked for: its
// seeks count from the start, not from an end that has moved.
TEST(MediaFileStream, SeeksLandWhereAskedAfterTheFileChangesSize) {
  const test_support::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i % 251));
  struct Case {
    const char* name;
    std::size_t new_size;
  };
  for (const Case& c : {Case{"1,000 bytes appended", 6000}, Case{"1,000 bytes cut off", 4000}, Case{"unchanged", 5000}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir / "book.mp3";
    ASSERT_TRUE(test_support::write_file(file, bytes));
    std::unique_ptr<ByteStream> stream;
    ASSERT_FALSE(open_file_stream(file, stream));
    std::string changed = bytes;
    changed.resize(c.new_size, 'x');
    ASSERT_TRUE(test_support::write_file(file, changed));
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3999}, std::uint64_t{2500}}) {
      std::uint8_t got = 0;
      ASSERT_EQ(read_at(*stream, at, &got, 1), 1u) << at;
      EXPECT_EQ(got, static_cast<std::uint8_t>(changed[at])) << at;
    }
  }
}

}  // namespace
}  // namespace ostrel::media
