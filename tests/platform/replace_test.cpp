// The durable replace: whatever step fails, the old file stays at its name, unchanged, and
// nothing of the save is left beside it; on a FUSE folder too, whose high-level layer hides a
// file that is open when a rename replaces it.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fault_folder.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How many descriptors of this process are open on the file `path` names now.
int descriptors_open_on(const fs::path& path) {
  std::error_code error;
  const fs::path wanted = fs::canonical(path, error);
  if (error) return 0;
  int open = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const fs::path names = fs::read_symlink(entry.path(), error);
    if (!error && names == wanted) ++open;
  }
  return open;
}

const std::string kOld = "the old content";
const std::string kNew(100000, 'n');  // more than one write through FUSE

TEST(PlatformReplace, AFailureAtAnyStepLeavesTheOldFileAndNothingElse) {
  struct Case {
    const char* name;
    ReplaceStep step;
    bool replaced;  // the rename was made before the step failed
  };
  const Case kCases[] = {
      {"creating the temporary file", ReplaceStep::create, false},
      {"writing it", ReplaceStep::write, false},
      {"flushing it", ReplaceStep::flush, false},
      {"renaming it over the target", ReplaceStep::rename, false},
      {"flushing the folder", ReplaceStep::flush_folder, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path target = dir / "book.json";
    ASSERT_FALSE(replace_file_durably(target, kOld));
    int open_at_rename = -1;
    const std::error_code error = replace_file_durably(target, kNew, ReplaceSeams{.before = [&](ReplaceStep step) {
      // A file system that hides open files would hide the target if it were open here.
      if (step == ReplaceStep::rename) open_at_rename = descriptors_open_on(target);
      return step == c.step ? std::make_error_code(std::errc::io_error) : std::error_code();
    }});
    EXPECT_EQ(error, std::errc::io_error);
    EXPECT_EQ(read_file(target), c.replaced ? kNew : kOld);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.json"});
    if (c.step >= ReplaceStep::rename) {
      EXPECT_EQ(open_at_rename, 0);
    }
  }
}

TEST(PlatformReplace, OnAFuseFolderAFailedSaveLeavesTheOldFileAndNoSaveHidesOne) {
  test_support::FaultFolder folder;
  if (!folder.mounted()) GTEST_SKIP() << folder.why_not();
  struct Case {
    const char* name;
    const char* operation;
    const char* path_text;
    bool replaced;
  };
  // Each system call of a save that can fail on such a folder (a lost connection answers EIO).
  const Case kCases[] = {
      {"none: the save goes through", nullptr, nullptr, true},
      {"creating the temporary file", "create", ".ostrel-save.", false},
      {"writing it", "write", ".ostrel-save.", false},
      {"flushing it", "fsync", ".ostrel-save.", false},
      {"renaming it over the target", "rename", ".ostrel-save.", false},
      {"flushing the folder", "fsyncdir", "/", true},
  };
  const fs::path target = folder.path() / "book.json";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(replace_file_durably(target, kOld));
    if (c.operation != nullptr) folder.fail_next(c.operation, c.path_text, EIO);
    const std::error_code error = replace_file_durably(target, kNew);
    EXPECT_EQ(error, c.operation != nullptr ? std::make_error_code(std::errc::io_error) : std::error_code());
    EXPECT_EQ(folder.faults_left(), "");  // the failure was met
    EXPECT_EQ(read_file(target), c.replaced ? kNew : kOld);
    EXPECT_EQ(entries(folder.backing()), std::vector<std::string>{"book.json"});
    EXPECT_EQ(folder.hidden_files(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace ostrel::platform
