#include "platform/platform.h"

#include "base/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace ostrel::platform {

std::string os_error_text(int code) {
  // One C locale for the process, made on first use and never freed.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* message = c_locale != static_cast<locale_t>(nullptr) ? strerror_l(code, c_locale) : nullptr;
  std::string text = message != nullptr ? message : "Unknown error";
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string last_os_error_text() { return os_error_text(errno); }

namespace {

class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "ostrel.file"; }
  std::string message(int code) const override {
    switch (static_cast<FileErrc>(code)) {
      case FileErrc::not_regular_file: return "Not a regular file";
    }
    return "Unknown file error";
  }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

// Retries a call that a signal interrupted.
template <class F>
auto retry_interrupted(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Writes all of `bytes`.
std::error_code write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = retry_interrupted([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) return last_error();
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes all of `bytes`, flushes them to the storage device when `flush` is set, and closes.
std::error_code write_all_and_close(int fd, std::string_view bytes, bool flush) {
  std::error_code error = write_all(fd, bytes);
  if (!error && flush && retry_interrupted([&] { return ::fsync(fd); }) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileMetadata metadata_of(const struct stat& st) {
  return {.size = static_cast<std::uint64_t>(st.st_size),
          .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          .identity = identity_of(st),
          .regular_file = S_ISREG(st.st_mode)};
}

}  // namespace

std::error_code make_error_code(FileErrc e) {
  static const FileErrorCategory category;
  return {static_cast<int>(e), category};
}

std::string error_text(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::error_code path_from_utf8(std::string_view text, std::filesystem::path& out) {
  if (text.find('\0') != std::string_view::npos) return std::make_error_code(std::errc::invalid_argument);
  out = std::filesystem::path(std::u8string(text.begin(), text.end()));
  return {};
}

std::string display_path_text(std::string_view text) {
  std::string shown = utf8::to_valid_lossy(text);
  for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at + 6)) {
    shown.replace(at, 1, "\\u0000");
  }
  return shown;
}

std::string display_path(const std::filesystem::path& path) { return display_path_text(path.native()); }

std::error_code file_metadata(const std::filesystem::path& path, FileMetadata& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  out = metadata_of(st);
  return {};
}

std::error_code file_version(const std::filesystem::path& path, FileVersion& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  out.metadata = metadata_of(st);
  out.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return {};
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code InputFile::open(const std::filesystem::path& path, InputFile& out) {
  // Non-blocking so that a FIFO without a writer does not hold us; cleared for the reads.
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return last_error();
  InputFile file;
  file.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return make_error_code(FileErrc::not_regular_file);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return last_error();
  out = std::move(file);
  return {};
}

std::error_code InputFile::size(std::uint64_t& out) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  out = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::error_code InputFile::identity(FileIdentity& out) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  out = identity_of(st);
  return {};
}

std::error_code InputFile::metadata(FileMetadata& out) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  out = metadata_of(st);
  return {};
}

std::error_code InputFile::read(void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (got < capacity) {
    const ssize_t n = retry_interrupted([&] { return ::read(fd_, bytes + got, capacity - got); });
    if (n < 0) return last_error();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code InputFile::seek_before_end(std::uint64_t distance) {
  if (::lseek(fd_, -static_cast<off_t>(distance), SEEK_END) < 0) return last_error();
  return {};
}

std::error_code InputFile::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::make_error_code(std::errc::invalid_argument);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  return {};
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out) {
  FileMetadata ignored;
  return read_whole_file(path, out, ignored);
}

namespace {

std::error_code read_open_file(InputFile& file, std::uint64_t size, std::uint64_t most_bytes, std::string& out) {
  out.clear();
  // The size is a hint: the file may grow or shrink while it is read.
  std::size_t chunk = static_cast<std::size_t>(size) + 1;
  for (;;) {
    const std::size_t start = out.size();
    // A file too large for memory is a read failure like any other, not an end of the program.
    try {
      out.resize(start + chunk);
    } catch (const std::exception&) {
      out.clear();
      out.shrink_to_fit();
      return std::make_error_code(std::errc::not_enough_memory);
    }
    std::size_t got = 0;
    if (std::error_code error = file.read(out.data() + start, chunk, got)) return error;
    out.resize(start + got);
    if (out.size() > most_bytes) {
      out.clear();
      return std::make_error_code(std::errc::file_too_large);
    }
    if (got < chunk) return {};
    chunk = 64 * 1024;
  }
}

}  // namespace

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, FileMetadata& read) {
  InputFile file;
  if (std::error_code error = InputFile::open(path, file)) return error;
  if (std::error_code error = file.metadata(read)) return error;
  return read_open_file(file, read.size, std::numeric_limits<std::uint64_t>::max(), out);
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, std::uint64_t most_bytes) {
  InputFile file;
  if (std::error_code error = InputFile::open(path, file)) return error;
  std::uint64_t size = 0;
  if (std::error_code error = file.size(size)) return error;
  if (size > most_bytes) return std::make_error_code(std::errc::file_too_large);
  return read_open_file(file, size, most_bytes, out);
}

std::error_code write_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  if (fd < 0) return last_error();
  return write_all_and_close(fd, bytes, true);
}

namespace {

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
int open_folder(const std::filesystem::path& folder) {
  return retry_interrupted([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

constexpr char kHex[] = "0123456789abcdef";
constexpr std::size_t kRandomDigits = 16;
constexpr std::string_view kTemporarySuffix = ".tmp";

// Creates a new file in the folder `dir` for writing, exclusively and never through a link,
// under a name no other writer picks: `prefix`, 64 random bits as hexadecimal digits and
// ".tmp". Answers its descriptor and sets `name`, or -1 with errno set.
int create_unique_file(int dir, std::string_view prefix, std::string& name) {
  std::random_device entropy;
  std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^
                         static_cast<std::uint64_t>(::getpid()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    name.assign(prefix);
    std::uint64_t bits = random();
    for (std::size_t i = 0; i < kRandomDigits; ++i, bits >>= 4) name += kHex[bits & 0xF];
    name += kTemporarySuffix;
    const int fd = retry_interrupted(
        [&] { return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// A file system that cannot flush a folder has nothing to flush.
std::error_code flush_open_folder(int dir) {
  if (retry_interrupted([&] { return ::fsync(dir); }) != 0 && errno != EINVAL) return last_error();
  return {};
}

}  // namespace

std::error_code write_new_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = retry_interrupted(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); });
  if (fd < 0) return last_error();
  if (std::error_code error = write_all_and_close(fd, bytes, true)) {
    (void)::unlink(path.c_str());
    return error;
  }
  return {};
}

std::error_code write_new_file_durably(const std::filesystem::path& folder, std::string_view name_prefix,
                                       std::string_view bytes, std::filesystem::path& created) {
  const int dir = open_folder(folder.empty() ? std::filesystem::path(".") : folder);
  if (dir < 0) return last_error();
  const FdCloser close_dir(dir);
  std::string name;
  const int fd = create_unique_file(dir, name_prefix, name);
  if (fd < 0) return last_error();
  created = folder / name;
  return write_all_and_close(fd, bytes, true);
}

namespace {

// The start of the names of `target_name`'s temporary files: ".{target name}.ostrel-save.",
// the target's name cut short where the whole name would be longer than the system allows.
constexpr std::string_view kTemporaryTag = ".ostrel-save.";

std::string temporary_prefix(std::string_view target_name) {
  constexpr std::string_view kTag = kTemporaryTag;
  constexpr std::size_t kLongestName = NAME_MAX;
  constexpr std::size_t kFixed = 1 + kTag.size() + kRandomDigits + kTemporarySuffix.size();
  if (target_name.size() + kFixed > kLongestName) target_name = target_name.substr(0, kLongestName - kFixed);
  std::string prefix = ".";
  prefix += target_name;
  prefix += kTag;
  return prefix;
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  if (name.size() != kRandomDigits + kTemporarySuffix.size() || !name.ends_with(kTemporarySuffix)) return false;
  return std::all_of(name.begin(), name.begin() + kRandomDigits,
                     [](char c) { return std::string_view(kHex).find(c) != std::string_view::npos; });
}

// Whether `name` is the name of a temporary file of any target.
bool is_any_temporary_name(std::string_view name) {
  const std::size_t tag = name.rfind(kTemporaryTag);
  return name.starts_with('.') && tag != std::string_view::npos && tag > 0 &&
         is_temporary_name(name, name.substr(0, tag + kTemporaryTag.size()));
}

// Removes the files in `dir` whose names `is_leftover` takes for temporary files and whose lock
// can be taken: their writers died part-way. A live writer holds its lock until its rename, and
// a file system without locks keeps every such file.
void remove_leftovers(int dir, const std::function<bool(std::string_view)>& is_leftover) {
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_leftover(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    const int fd = retry_interrupted(
        [&] { return ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) continue;
    const FdCloser close_fd(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file opened: its writer may have renamed it over the target meanwhile.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) ||
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !(identity_of(held) == identity_of(named))) {
      continue;
    }
    (void)::unlinkat(dir, name.c_str(), 0);
  }
}

// A new temporary file of `prefix` in `dir` (create_unique_file), locked for writing. Another
// save's sweep may remove it before the lock is taken, when it looks like a leftover: then a
// new one is made.
int create_locked_temporary(int dir, std::string_view prefix, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = create_unique_file(dir, prefix, name);
    if (fd < 0) return -1;
    // Without locks (a file system that has none) the file is simply never swept.
    (void)retry_interrupted([&] { return ::flock(fd, LOCK_EX); });
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int saved = errno;
      (void)::unlinkat(dir, name.c_str(), 0);
      ::close(fd);
      errno = saved;
      return -1;
    }
    if (st.st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

namespace {

std::error_code replace_file_durably_with(const std::filesystem::path& target, std::string_view bytes,
                                          const std::function<void()>& while_writing, FileMetadata* written,
                                          const ReplaceSeams& seams, bool durable = true) {
  // A failure the test's seam makes at `step`, else none.
  const auto injected = [&](ReplaceStep step) {
    std::error_code error = seams.before ? seams.before(step) : std::error_code();
    if (error) errno = error.value();
    return error;
  };
  const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // Every step names the folder through one descriptor, so all of them act in one folder.
  const int dir = open_folder(folder);
  if (dir < 0) return last_error();
  const FdCloser close_dir(dir);
  const std::string prefix = temporary_prefix(target.filename().native());
  remove_leftovers(dir, [&](std::string_view name) { return is_temporary_name(name, prefix); });
  if (std::error_code error = injected(ReplaceStep::create)) return error;
  std::string temporary;
  const int fd = create_locked_temporary(dir, prefix, temporary);
  if (fd < 0) return last_error();

  // The descriptor, and with it the lock, is kept until the file has its target's name.
  std::error_code error = injected(ReplaceStep::write);
  if (error) {
  } else if (while_writing) {
    error = write_all(fd, bytes.substr(0, bytes.size() / 2));
    if (!error) while_writing();
    if (!error) error = write_all(fd, bytes.substr(bytes.size() / 2));
  } else {
    error = write_all(fd, bytes);
  }
  if (!error) error = injected(ReplaceStep::flush);
  if (!error && durable && retry_interrupted([&] { return ::fsync(fd); }) != 0) error = last_error();
  // What the target will be: written and flushed, it changes no more.
  struct stat st {};
  if (!error && written != nullptr && ::fstat(fd, &st) != 0) error = last_error();
  // The file replaced is not held open across the rename (for freeing it later, say): the
  // high-level layer of FUSE (sshfs, bindfs, cloud drives) first renames an open target to a
  // hidden name, and should the rename onto the target then fail, the old file is gone with
  // the hidden one when it is closed.
  if (!error) error = injected(ReplaceStep::rename);
  if (!error && ::renameat(dir, temporary.c_str(), dir, target.filename().c_str()) != 0) error = last_error();
  if (error) {
    // Closed first: a FUSE folder would keep a file removed while open under a hidden name.
    ::close(fd);
    (void)::unlinkat(dir, temporary.c_str(), 0);
    return error;
  }
  // Flushed already: a failure to close could only be one to unlock.
  (void)::close(fd);
  if (written != nullptr) *written = metadata_of(st);
  if (std::error_code failed = injected(ReplaceStep::flush_folder)) return failed;
  return durable ? flush_open_folder(dir) : std::error_code();
}

}  // namespace

std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes) {
  return replace_file_durably_with(target, bytes, {}, nullptr, {});
}

std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                     const std::function<void()>& while_writing) {
  return replace_file_durably_with(target, bytes, while_writing, nullptr, {});
}

std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                     FileMetadata& written) {
  return replace_file_durably_with(target, bytes, {}, &written, {});
}

std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                     const ReplaceSeams& seams) {
  return replace_file_durably_with(target, bytes, {}, nullptr, seams);
}

std::error_code replace_file(const std::filesystem::path& target, std::string_view bytes) {
  return replace_file_durably_with(target, bytes, {}, nullptr, {}, /*durable=*/false);
}

void remove_abandoned_temporaries(const std::filesystem::path& folder) {
  const int dir = open_folder(folder);
  if (dir < 0) return;
  const FdCloser close_dir(dir);
  remove_leftovers(dir, is_any_temporary_name);
}

namespace {

std::error_code write_file_with(const std::filesystem::path& path, std::string_view bytes, int flags) {
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | flags, 0666); });
  if (fd < 0) return last_error();
  return write_all_and_close(fd, bytes, false);
}

}  // namespace

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_with(path, bytes, 0);
}

std::error_code write_file_no_follow(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_with(path, bytes, O_NOFOLLOW);
}

std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without that rename: a new name fails when one is there, then the old goes.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) return last_error();
  return {};
}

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
  for (;;) {
    // Non-blocking, so that a FIFO at the path answers at once instead of waiting for a writer.
    const int fd = retry_interrupted(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666); });
    if (fd < 0) {
      // On a FUSE folder the holder before may remove the file between the look-up of its name
      // and the open: then it is made anew. Not so when the folder is missing.
      struct stat folder {};
      const std::filesystem::path parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
      if (errno == ENOENT && ::stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
          std::chrono::steady_clock::now() < deadline) {
        continue;
      }
      return last_error();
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
      const auto now = std::chrono::steady_clock::now();
      if (failure != EWOULDBLOCK) {
        error = {failure, std::generic_category()};
      } else if (now >= deadline) {
        error = std::make_error_code(std::errc::timed_out);
      } else {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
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

std::error_code flush_folder(const std::filesystem::path& folder) {
  const int dir = open_folder(folder.empty() ? std::filesystem::path(".") : folder);
  if (dir < 0) return last_error();
  const FdCloser close_dir(dir);
  return flush_open_folder(dir);
}

std::error_code create_folders(const std::filesystem::path& folder) {
  // The missing ones, innermost first.
  std::vector<std::filesystem::path> missing;
  struct stat st {};
  for (std::filesystem::path p = folder; !p.empty() && ::stat(p.c_str(), &st) != 0; p = p.parent_path()) {
    if (errno != ENOENT) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;  // another process made it meanwhile, and flushes it
      return last_error();
    }
    const std::filesystem::path parent = it->parent_path();
    if (std::error_code error = flush_folder(parent.empty() ? std::filesystem::path(".") : parent)) return error;
  }
  if (::stat(folder.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

std::optional<std::filesystem::path> roaming_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

namespace {

void* thread_entry(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &thread_entry, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

// A fixed mapping threshold: the allocator then maps each such block on its own and unmaps it
// when freed, instead of raising the threshold to the size of every mapped block it frees.
void return_large_blocks_when_freed(std::size_t min_bytes) {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<std::size_t>(min_bytes, INT_MAX)));
}

namespace {

int g_signal_pipe_write = -1;

volatile std::sig_atomic_t g_termination_requests = 0;

// Async-signal-safe: only hands the request to the watcher thread. A second request ends the
// process at once, so a program stuck on its way out can still be stopped.
void on_termination(int sig) {
  if (g_termination_requests != 0) ::_exit(128 + sig);
  g_termination_requests = 1;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe_write, &byte, 1);
  errno = saved;
}

}  // namespace

Status watch_termination_signals(std::function<void()> on_signal) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  g_signal_pipe_write = fds[1];
  struct Watcher {
    std::function<void()> on_signal;
    int fd;
  };
  auto* watcher = new Watcher{std::move(on_signal), fds[0]};  // lives as long as the process
  pthread_t thread{};
  const int rc = pthread_create(
      &thread, nullptr,
      [](void* arg) -> void* {
        const Watcher* w = static_cast<Watcher*>(arg);
        char byte;
        for (;;) {
          const ssize_t n = ::read(w->fd, &byte, 1);
          if (n == 1) {
            w->on_signal();
          } else if (n == 0 || errno != EINTR) {
            return nullptr;
          }
        }
      },
      watcher);
  if (rc != 0) {
    delete watcher;
    return fail(os_error_text(rc));
  }
  pthread_detach(thread);
  // Installed last, so a signal never finds the pipe missing. Threads that existed before
  // (libraries start some at load time) run the handler too, instead of ending the process.
  struct sigaction action {};
  action.sa_handler = &on_termination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    if (::sigaction(sig, &action, nullptr) != 0) return fail(last_os_error_text());
  }
  return {};
}

}  // namespace ostrel::platform
