#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/platform.h"
#include "support/fault_folder.h"
#include "support/temp_dir.h"

namespace ostrel::platform {
namespace {

TEST(PlatformErrors, TextIsInEnglishWithTheCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

// Sets or unsets one environment variable for the length of a scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PlatformFolders, RoamingDataDir) {
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME wins", "/x/data", "/home/u", "/x/data"},
      {"HOME fallback", nullptr, "/home/u", "/home/u/.local/share"},
      {"relative XDG_DATA_HOME is ignored", "rel", "/home/u", "/home/u/.local/share"},
      {"nothing set", nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvOverride xdg("XDG_DATA_HOME", c.xdg);
    EnvOverride home("HOME", c.home);
    const auto dir = user_folder(UserFolder::data);
    ASSERT_EQ(dir.has_value(), c.expected.has_value());
    if (dir) {
      EXPECT_EQ(dir->string(), *c.expected);
    }
  }
}

TEST(PlatformThreads, RunsOnAThreadWithTheRequestedStack) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t seen = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  Status s = run_on_thread_with_stack(kStack, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
    other_thread = pthread_equal(caller, pthread_self()) == 0;
  });
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(seen, kStack);
}

TEST(PlatformThreads, AStackTooSmallIsRefusedWithTheSystemText) {
  Status s = run_on_thread_with_stack(1, [] {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Invalid argument (os error 22)");
}

// Resident bytes of this process, from the kernel's page count.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0;
  std::size_t resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void* touched_block(std::size_t bytes) {
  void* block = std::malloc(bytes);
  if (block != nullptr) std::memset(block, 0x5a, bytes);
  return block;
}

void* volatile g_keep = nullptr;  // so the compiler cannot drop the allocations

TEST(PlatformMemory, ALargeBlockGoesBackToTheSystemWhenFreed) {
  return_large_blocks_when_freed(1024 * 1024);
  constexpr std::size_t kMiB = 1024 * 1024;
  // Freeing a mapped 4 MiB block would raise the allocator's own threshold above 3 MiB, so
  // without the setting the next block would come from the heap and stay there when freed.
  void* first = touched_block(4 * kMiB);
  g_keep = first;
  std::free(first);
  void* block = touched_block(3 * kMiB);
  void* pin = touched_block(64);  // after it in the heap, so a heap block could not be trimmed
  ASSERT_NE(block, nullptr);
  g_keep = block;
  const std::size_t with_block = resident_bytes();
  std::free(block);
  const std::size_t after = resident_bytes();
  EXPECT_GE(with_block - std::min(with_block, after), 5 * kMiB / 2);
  std::free(pin);
}

// Whether another holder could take the lock of `path` now, asked the way the lock is held.
bool lock_is_free(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // no lock file: nobody holds it
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(PlatformFileLock, OneHolderAtATimeDroppedWhenTheHolderDiesAndItsFileGoesWithIt) {
  const test_support::TempDir dir;
  const std::filesystem::path path = dir / ".book.json.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock lock;
    const bool held = !FileLock::acquire(path, lock, std::chrono::seconds(10));
    (void)!::write(ready[1], held ? "h" : "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, 'h');
  EXPECT_FALSE(lock_is_free(path));

  // Killed while holding it: the system drops the lock, and the file it left is taken over.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(std::filesystem::exists(path));
  FileLock lock;
  ASSERT_FALSE(FileLock::acquire(path, lock, std::chrono::seconds(10)));
  EXPECT_TRUE(lock.held());
  EXPECT_FALSE(lock_is_free(path));
  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(std::filesystem::exists(path));

  // A lock file that cannot be made is a failure, not a lock.
  EXPECT_EQ(FileLock::acquire(dir / "missing" / "x.lock", lock, std::chrono::seconds(0)),
            std::errc::no_such_file_or_directory);
  EXPECT_FALSE(lock.held());
}

TEST(PlatformFileLock, OnlyARegularFileServesAndAHeldLockIsWaitedForABoundedTime) {
  const test_support::TempDir dir;
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& at, const std::filesystem::path& dir);
    std::error_code error;
  };
  const Case cases[] = {
      {"a FIFO: answers at once instead of waiting for a writer",
       [](const auto& at, const auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       make_error_code(FileErrc::not_regular_file)},
      {"a folder", [](const auto& at, const auto&) { std::filesystem::create_directory(at); },
       std::make_error_code(std::errc::is_a_directory)},
      {"a dangling link", [](const auto& at, const auto& d) { std::filesystem::create_symlink(d / "nowhere", at); },
       std::make_error_code(std::errc::too_many_symbolic_link_levels)},
      {"a link to a file", [](const auto& at, const auto& d) {
         std::ofstream(d / "target") << "x";
         std::filesystem::create_symlink(d / "target", at);
       },
       std::make_error_code(std::errc::too_many_symbolic_link_levels)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path at = dir / c.name;
    c.make(at, dir.path());
    FileLock lock;
    EXPECT_EQ(FileLock::acquire(at, lock, std::chrono::seconds(10)), c.error);
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(at)));  // left as it was
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));  // never created through the link

  // Held by another holder for the whole wait: timed out, not held.
  const std::filesystem::path path = dir / ".book.json.lock";
  FileLock first;
  ASSERT_FALSE(FileLock::acquire(path, first, std::chrono::milliseconds(0)));
  FileLock second;
  EXPECT_EQ(FileLock::acquire(path, second, std::chrono::milliseconds(0)), std::errc::timed_out);
  EXPECT_EQ(FileLock::acquire(path, second, std::chrono::milliseconds(30)), std::errc::timed_out);
  EXPECT_FALSE(second.held());
  first.release();
  ASSERT_FALSE(FileLock::acquire(path, second, std::chrono::milliseconds(0)));
  EXPECT_TRUE(second.held());
}

TEST(PlatformFileLock, OnAFuseFolderALockFileGoneBetweenItsLookUpAndItsOpenIsMadeAnew) {
  test_support::FaultFolder folder;
  if (!folder.mounted()) GTEST_SKIP() << folder.why_not();
  // A holder that died left its lock file; the one before lets go (removing it) just after the
  // name was looked up: the FUSE layer's open of the name fails with "no such file".
  const std::filesystem::path path = folder.path() / ".book.json.ostrel-lock";
  std::ofstream(path) << "";
  folder.fail_next("open", ".book.json.ostrel-lock", ENOENT);
  FileLock lock;
  EXPECT_FALSE(FileLock::acquire(path, lock, std::chrono::seconds(10)));
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(folder.faults_left(), "");
  // In a folder that is not there, it fails at once.
  FileLock nowhere;
  EXPECT_EQ(FileLock::acquire(folder.path() / "gone" / ".x.ostrel-lock", nowhere, std::chrono::seconds(10)),
            std::errc::no_such_file_or_directory);
}

TEST(PlatformFiles, RenameNoReplaceMovesOnlyOntoAFreeName) {
  const test_support::TempDir dir;
  std::ofstream(dir / "a") << "a";
  std::ofstream(dir / "b") << "b";
  EXPECT_EQ(rename_no_replace(dir / "a", dir / "b"), std::errc::file_exists);
  EXPECT_TRUE(std::filesystem::exists(dir / "a"));
  ASSERT_FALSE(rename_no_replace(dir / "a", dir / "c"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  std::ifstream moved(dir / "c");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "a");
}

TEST(PlatformPaths, DisplayedPathsShowANulEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {std::string("/b/tale.wav\0junk", 16), "/b/tale.wav\\u0000junk"},
      {std::string("\0\0", 2), "\\u0000\\u0000"},
      {"/b/\xFF.wav", "/b/\xEF\xBF\xBD.wav"},
      {"/b/plain.wav", "/b/plain.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_path_text(c.text), c.shown);
    EXPECT_EQ(display_path(std::filesystem::path(c.text)), c.shown);
  }
}

}  // namespace
}  // namespace ostrel::platform
