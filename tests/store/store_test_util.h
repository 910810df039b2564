#pragma once
// Shared helpers of the data-file tests: a fresh folder per test, small file utilities, a cap
// on file sizes and the backup names of one second.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_store.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::store::testing {

namespace fs = std::filesystem;

using test_support::TempDir;

inline void write_file(const fs::path& path, std::string_view bytes) { ASSERT_TRUE(test_support::write_file(path, bytes)) << path; }

using test_support::read_file;

// While it lives, files of this process cannot grow beyond `bytes`: a write past it fails
// with "File too large". Tests run as root, so a read-only folder would not make one fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = SIG_DFL;
};

// Names of the entries of a folder, sorted.
inline std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The second that loads made with these seams name their backups after, whatever the clock
// says: a test that takes that second's backup names knows the move fails, however slowly it
// runs (the clock's second may have turned since the names were taken).
inline constexpr long long kSetAsideSecond = 1700000000;
inline detail::LoadSeams set_aside_in_one_second() {
  detail::LoadSeams seams;
  seams.seconds = [] { return kSetAsideSecond; };
  return seams;
}

// Takes every backup name that setting `path` aside in kSetAsideSecond could use, so the move
// fails; the names, to be freed again.
inline std::vector<fs::path> block_backup_names(const fs::path& path) {
  std::vector<fs::path> taken;
  const std::string first = path.string() + ".corrupt-" + std::to_string(kSetAsideSecond);
  for (int n = 1; n <= kBackupNamesPerSecond; ++n) {
    taken.emplace_back(n == 1 ? first : first + "-" + std::to_string(n));
    write_file(taken.back(), "someone else's");
  }
  return taken;
}

}  // namespace ostrel::store::testing
