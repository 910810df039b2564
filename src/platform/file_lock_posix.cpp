// The lock file that FileLock holds: taken with flock, removed as it is let go.
#include "platform/platform.h"
#include "platform/posix_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace ostrel::platform {

namespace {

// Whether `path`, its last component not followed, names the file open as `fd`.
bool path_names_open_file(const std::filesystem::path& path, int fd) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         identity_of(open_file) == identity_of(named);
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

std::error_code FileLock::acquire(const std::filesystem::path& path, FileLock& out, std::chrono::milliseconds wait) {
  out.release();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Short at first, so a holder that is about to let go costs little; never long, so the end
  // of the wait is kept closely.
  std::chrono::milliseconds pause{1};
  constexpr std::chrono::milliseconds kLongestPause{20};
  // Waits before the next try; false once the wait is over.
  const auto wait_more = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
    return true;
  };
  for (;;) {
    // Non-blocking, so that a FIFO at the path answers at once instead of waiting for a writer.
    const int fd = retry_interrupted(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666); });
    if (fd < 0) {
      // On a FUSE folder the holder before may remove the file between the look-up of its name
      // and the open: then it is made anew, after a pause, as a network folder may answer so
      // for a while. Not so when the folder is missing.
      const int failure = errno;
      struct stat folder {};
      const std::filesystem::path parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
      if (failure == ENOENT && ::stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && wait_more()) {
        continue;
      }
      return {failure, std::generic_category()};
    }
    struct stat st {};
    std::error_code error;
    if (::fstat(fd, &st) != 0) {
      error = last_error();
    } else if (!S_ISREG(st.st_mode)) {
      error = make_error_code(FileErrc::not_regular_file);
    }
    while (!error && retry_interrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      const int failure = errno;
      if (failure != EWOULDBLOCK) {
        error = {failure, std::generic_category()};
      } else if (!wait_more()) {
        error = std::make_error_code(std::errc::timed_out);
      }
    }
    if (error) {
      ::close(fd);
      return error;
    }
    // The holder before may have removed the file while this one waited on it: then the lock
    // is on a file nobody else finds, and the one now at the path is locked instead.
    if (path_names_open_file(path, fd)) {
      out.fd_ = fd;
      out.path_ = path;
      return {};
    }
    ::close(fd);
  }
}

void FileLock::release() {
  if (fd_ < 0) return;
  // Removed while still held, so whoever opened it meanwhile finds it gone and starts again;
  // only when it is still this lock's file (a user may have removed it by hand).
  if (path_names_open_file(path_, fd_)) (void)::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace ostrel::platform
