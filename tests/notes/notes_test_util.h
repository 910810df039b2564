#pragma once
// Shared helpers of the notes tests: a fresh folder per test and small file utilities.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "notes/file_store.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::notes::testing {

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

// While it lives, nothing can be saved into `folder`: the folder is moved aside and a plain
// file takes its place (tests run as root, so a read-only folder would not do).
class BlockedFolder {
 public:
  explicit BlockedFolder(fs::path folder) : folder_(std::move(folder)), aside_(folder_.string() + ".aside") {
    fs::rename(folder_, aside_);
    write_file(folder_, "not a folder");
  }
  ~BlockedFolder() { unblock(); }
  BlockedFolder(const BlockedFolder&) = delete;
  BlockedFolder& operator=(const BlockedFolder&) = delete;
  void unblock() {
    if (!blocked_) return;
    blocked_ = false;
    fs::remove(folder_);
    fs::rename(aside_, folder_);
  }

 private:
  fs::path folder_;
  fs::path aside_;
  bool blocked_ = true;
};

// Bytes (i * 31 + seed) mod 251: reproducible content whose shifts and cuts all differ.
inline std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 251);
  return bytes;
}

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

// The ids of notes, in order.
template <class Notes>
std::vector<std::string> ids(const Notes& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.id);
  return out;
}

}  // namespace ostrel::notes::testing
