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

#include "store/file_store.h"
#include "store/store_test_util.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::notes::testing {

namespace fs = std::filesystem;

using test_support::TempDir;

using store::testing::write_file;
using store::testing::FileSizeLimit;
using store::testing::entries;
using store::testing::kSetAsideSecond;
using store::testing::set_aside_in_one_second;
using store::testing::block_backup_names;

using test_support::read_file;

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

// The ids of notes, in order.
template <class Notes>
std::vector<std::string> ids(const Notes& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.id);
  return out;
}

}  // namespace ostrel::notes::testing
