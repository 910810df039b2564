#pragma once
// Helpers shared by the POSIX platform sources only; callers use platform.h.

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace ostrel::platform {

inline std::error_code last_error() { return {errno, std::generic_category()}; }

// Retries a call that a signal interrupted.
template <class F>
auto retry_interrupted(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

inline FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

inline FileMetadata metadata_of(const struct stat& st) {
  return {.size = static_cast<std::uint64_t>(st.st_size),
          .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          .identity = identity_of(st),
          .regular_file = S_ISREG(st.st_mode)};
}

// Closes a descriptor when the scope ends.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() { ::close(fd_); }

 private:
  int fd_;
};

// Opens a folder for the calls that name files relative to it.
inline int open_folder(const std::filesystem::path& folder) {
  return retry_interrupted([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

// A file system that cannot flush a folder has nothing to flush.
inline std::error_code flush_open_folder(int dir) {
  if (retry_interrupted([&] { return ::fsync(dir); }) != 0 && errno != EINVAL) return last_error();
  return {};
}

}  // namespace ostrel::platform
