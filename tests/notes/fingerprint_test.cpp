/*
 * Tests the book fingerprint and CorrectionsStore::book_identity. compute_fingerprint hashes a
 * tag, the size as 8 little-endian bytes, and the content. Up to 2 MiB the whole content is
 * hashed; above that only the first and last MiB, so middle bytes never change the result.
 * book_identity adds the file's name and size and the path as given. It caches fingerprints per
 * path string, rereading only when size or modification time changes, and turns failures into
 * fixed messages.
 */
#include <sys/stat.h>

#include <regex>

#include "notes/corrections_store.h"
#include "notes/fingerprint.h"
#include "notes_test_util.h"

namespace ostrel::notes {
namespace {

namespace fs = std::filesystem;
using testing::pattern;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t kMiB = 1024 * 1024;

// A failed computation is recorded as a test failure, but the fingerprint is still returned, so
// callers go on checking it.
Fingerprint fingerprint_of(const fs::path& path) {
  Fingerprint fp;
  const std::error_code error = compute_fingerprint(path, fp);
  EXPECT_FALSE(error) << error.message();
  return fp;
}

// A file of `size` bytes, holes but for `head` at its start and `tail` at its end.
void write_sparse(const fs::path& path, std::uint64_t size, std::string_view head, std::string_view tail) {
  // The head is written first; resize_file then extends the file without writing, and the tail
  // goes at size - tail.size(). A 4 GiB file therefore needs only its two written MiB.
  write_file(path, head);
  fs::resize_file(path, size);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(size - tail.size()));
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
}

// The expected values were computed with sha256sum over the tag, the size as 8 little-endian
// bytes and the content, outside this program.
TEST(NotesFingerprint, MatchesIndependentlyComputedDigests) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::string head;  // the whole content for dense files
    std::string tail;  // sparse files only
    const char* expected;
  };
  const std::string whole = pattern(2 * kMiB, 3);
  // With 2 MiB exactly the whole file is hashed; one byte more and only the first and last MiB
  // are, so the single middle byte is left out.
  const Case kCases[] = {
      {"empty", 0, "", "", "d2f03ad7ecf4c962bf069189bb0da069"},
      {"small", 1000, pattern(1000, 7), "", "725a779bb2056f80e9bfa87cf6244a77"},
      {"exactly 2 MiB, hashed whole", 2 * kMiB, whole, "", "9ce6c7f2bb800637f77d891a80bbe218"},
      {"2 MiB + 1, middle byte left out", 2 * kMiB + 1, pattern(2 * kMiB + 1, 5), "",
       "44da17f7f43fdb317fb7f088d5dc8e39"},
      {"4 GiB sparse", 4ull * 1024 * kMiB, pattern(kMiB, 11), pattern(kMiB, 13), "683f48623de9367755fe6aef1122d27b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "book.mp3";
    if (c.tail.empty()) {
      write_file(path, c.head);
    } else {
      write_sparse(path, c.size, c.head, c.tail);
    }
    const Fingerprint fp = fingerprint_of(path);
    EXPECT_EQ(fp.hex, c.expected);
    EXPECT_EQ(fp.file_size, c.size);
  }
}

// In a 3 MiB file, offsets kMiB+10 and 2*kMiB-1 fall in the middle MiB, which is never hashed, so
// the two digests agree.
TEST(NotesFingerprint, LargeFilesDifferingOnlyInTheMiddleAgree) {
  TempDir dir;
  std::string a = pattern(3 * kMiB, 1);
  std::string b = a;
  b[kMiB + 10] ^= 0x55;
  b[2 * kMiB - 1] ^= 0x55;
  write_file(dir / "a", a);
  write_file(dir / "b", b);
  EXPECT_EQ(fingerprint_of(dir / "a").hex, fingerprint_of(dir / "b").hex);
  b[2 * kMiB] ^= 0x55;  // first byte of the last MiB
  write_file(dir / "b", b);
  EXPECT_NE(fingerprint_of(dir / "a").hex, fingerprint_of(dir / "b").hex);
}

// A missing file or folder gives "couldn't be found"; any other failure gives "couldn't be opened"
// with the system text. The name quoted is the last name component, or the whole path when there
// is none, as with "..".
TEST(NotesFingerprint, IdentityErrorTexts) {
  TempDir dir;
  fs::create_directory(dir / "folder.m4b");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case kCases[] = {
      {"missing file", (dir / "gone.mp3").string(),
       "The audiobook \"gone.mp3\" couldn't be found. It may have been moved, renamed or deleted."},
      {"missing folder on the way", (dir / "no" / "such.mp3").string(),
       "The audiobook \"such.mp3\" couldn't be found. It may have been moved, renamed or deleted."},
      {"a folder", (dir / "folder.m4b").string(),
       "The audiobook \"folder.m4b\" couldn't be opened. (Is a directory (os error 21))"},
      {"a folder named with a trailing separator", (dir / "folder.m4b").string() + "/",
       "The audiobook \"folder.m4b\" couldn't be opened. (Is a directory (os error 21))"},
      // Would wait for a writer forever if it were opened like a file.
      {"a FIFO", (dir / "pipe.mp3").string(), "The audiobook \"pipe.mp3\" couldn't be opened. (Not a regular file)"},
      {"no last name component", (dir / "folder.m4b" / "..").string(),
       "The audiobook \"" + (dir / "folder.m4b" / "..").string() + "\" couldn't be opened. (Is a directory (os error 21))"},
  };
  // The corrections folder is never created here; identity lookups don't need it.
  CorrectionsStore store(dir / "corrections");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<BookIdentity> identity = store.book_identity(c.path);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error(), c.expected);
  }
}

// Equal content gives equal fingerprints whatever the name. The file name comes from each path,
// and last_known_path keeps the "/./" spelling unnormalised.
TEST(NotesFingerprint, IdentityCarriesTheNameSizeAndPathAsGiven) {
  TempDir dir;
  write_file(dir / "one.mp3", pattern(5000, 2));
  fs::copy_file(dir / "one.mp3", dir / "two.mp3");
  CorrectionsStore store(dir / "corrections");
  const auto one = store.book_identity((dir / "one.mp3").string());
  const auto two = store.book_identity((dir / "." / "two.mp3").string());
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_TRUE(std::regex_match(one->fingerprint, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(one->fingerprint, two->fingerprint);
  EXPECT_EQ(one->file_name, "one.mp3");
  EXPECT_EQ(two->file_name, "two.mp3");
  EXPECT_EQ(one->file_size, 5000u);
  EXPECT_EQ(two->last_known_path, (dir / "." / "two.mp3").string());
}

TEST(NotesFingerprint, CacheIsKeptWhileSizeAndTimeStayAndPerSpelling) {
  TempDir dir;
  const auto path = dir / "book.mp3";
  write_file(path, pattern(4000, 1));
  CorrectionsStore store(dir / "corrections");
  const std::string original = store.book_identity(path.string())->fingerprint;

  // Same size, same modification time, other content: the cached value is answered unread.
  const auto stamp = fs::last_write_time(path);
  write_file(path, pattern(4000, 2));
  fs::last_write_time(path, stamp);
  EXPECT_EQ(store.book_identity(path.string())->fingerprint, original);
  // Another spelling of the path is another entry, so it is read.
  const std::string respelled = (dir / "." / "book.mp3").string();
  // A different spelling misses the cache, so the new content is read and hashed.
  const std::string fresh = store.book_identity(respelled)->fingerprint;
  EXPECT_NE(fresh, original);

  // A new modification time, even a nanosecond on, makes it read again.
  fs::last_write_time(path, stamp + std::chrono::nanoseconds(1));
  // Even a one-nanosecond change in modification time forces a reread, which finds the content
  // `fresh` was made from.
  EXPECT_EQ(store.book_identity(path.string())->fingerprint, fresh);

  // New content of another size gets a new fingerprint, time restored or not.
  write_file(path, pattern(4001, 2));
  fs::last_write_time(path, stamp);
  const auto grown = store.book_identity(path.string());
  EXPECT_NE(grown->fingerprint, fresh);
  EXPECT_EQ(grown->file_size, 4001u);
}

// A trailing separator or "." is skipped to reach a name; "/", "..", "." and "" have none and give
// an empty string.
TEST(NotesFingerprint, LastNameComponent) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case kCases[] = {
      {"/books/a.mp3", "a.mp3"}, {"a.mp3", "a.mp3"}, {"/books/dir/", "dir"}, {"/books/dir/.", "dir"},
      {"/", ""},                 {"/books/..", ""},  {".", ""},            {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(last_name_component(c.path), c.expected);
  }
}

}  // namespace
}  // namespace ostrel::notes
