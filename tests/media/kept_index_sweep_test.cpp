// The folder of kept frame indexes keeps no temporary file of a write that was killed part-way:
// the next index kept sweeps them, but never the file a live writer is still writing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "media/frame_index_cache.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::media {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MediaKeptIndexes, TemporariesOfKilledWritesAreSweptAndALiveWritersIsKept) {
  const test_support::TempDir dir;
  const fs::path folder = dir / "frame-indexes";
  FrameIndexCache indexes(folder);
  fs::create_directories(folder);
  // Two writes killed part-way (another book's, and one of an earlier version of the program),
  // and a write still going on in another process, which holds its file's lock.
  const std::string killed = ".00000000000000aa.mp3index.ostrel-save.0123456789abcdef.tmp";
  const std::string earlier = "00000000000000bb.mp3index.tmp1234567";
  const std::string live = ".00000000000000cc.mp3index.ostrel-save.fedcba9876543210.tmp";
  for (const std::string& name : {killed, earlier, live}) {
    ASSERT_TRUE(test_support::write_file(folder / name, std::string(51000, 'x')));
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int writer = ::open((folder / live).c_str(), O_RDONLY | O_CLOEXEC);
    if (writer >= 0 && ::flock(writer, LOCK_EX) == 0) (void)!::write(ready[1], "l", 1);
    for (;;) ::pause();
  }
  ASSERT_GT(holder, 0);
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the lock is held
  ::close(ready[0]);

  const fs::path book = dir / "book.mp3";
  fs::copy_file(std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/audio/seek.mp3", book);
  ASSERT_TRUE(indexes.index(book));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);

  const std::vector<std::string> left = entries(folder);
  ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0], live);
  EXPECT_TRUE(left[1].ends_with(".mp3index")) << left[1];
}

}  // namespace
}  // namespace ostrel::media
