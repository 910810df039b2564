// Saving files: plain and durable writes, and replacing a file through a locked temporary
// file beside it, with the sweep of temporaries whose writers died part-way.
#include "platform/platform.h"
#include "platform/posix_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ostrel::platform {

namespace {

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

}  // namespace

std::error_code write_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  if (fd < 0) return last_error();
  return write_all_and_close(fd, bytes, true);
}

namespace {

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
// a file system without locks keeps every such file. With `only_empty`, a file that holds
// anything stays.
void remove_leftovers(int dir, const std::function<bool(std::string_view)>& is_leftover, bool only_empty = false) {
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
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || (only_empty && held.st_size != 0) ||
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
                                          const std::function<void()>& while_writing, ReplaceOutcome* outcome,
                                          const ReplaceSeams& seams, bool durable = true,
                                          std::optional<std::filesystem::perms> permissions = std::nullopt) {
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
  // Given only now, once the file is complete: an executable never runs cut short.
  if (!error && permissions &&
      ::fchmod(fd, static_cast<mode_t>(*permissions & std::filesystem::perms::mask)) != 0) {
    error = last_error();
  }
  if (!error) error = injected(ReplaceStep::flush);
  if (!error && durable && retry_interrupted([&] { return ::fsync(fd); }) != 0) error = last_error();
  // What the target will be: written and flushed, it changes no more.
  struct stat st {};
  if (!error && outcome != nullptr && ::fstat(fd, &st) != 0) error = last_error();
  // The file replaced is not held open across the rename (for freeing it later, say): the
  // high-level layer of FUSE (sshfs, bindfs, cloud drives) first renames an open target to a
  // hidden name, and should the rename onto the target then fail, the old file is gone with
  // the hidden one when it is closed.
  if (!error) error = injected(ReplaceStep::rename);
  if (!error && outcome != nullptr) outcome->rename_tried = true;
  if (!error && ::renameat(dir, temporary.c_str(), dir, target.filename().c_str()) != 0) error = last_error();
  if (error) {
    // Closed first: a FUSE folder would keep a file removed while open under a hidden name.
    ::close(fd);
    (void)::unlinkat(dir, temporary.c_str(), 0);
    return error;
  }
  // Flushed already: a failure to close could only be one to unlock.
  (void)::close(fd);
  if (outcome != nullptr) *outcome = ReplaceOutcome{.rename_tried = true, .renamed = true, .written = metadata_of(st)};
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
                                     ReplaceOutcome& outcome) {
  outcome = ReplaceOutcome{};
  return replace_file_durably_with(target, bytes, {}, &outcome, {});
}

std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                     const ReplaceSeams& seams) {
  return replace_file_durably_with(target, bytes, {}, nullptr, seams);
}

std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                     std::filesystem::perms permissions) {
  return replace_file_durably_with(target, bytes, {}, nullptr, {}, /*durable=*/true, permissions);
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

void remove_abandoned_hidden_lock_files(const std::filesystem::path& folder) {
  const int dir = open_folder(folder.empty() ? std::filesystem::path(".") : folder);
  if (dir < 0) return;
  const FdCloser close_dir(dir);
  remove_leftovers(dir, [](std::string_view name) { return name.starts_with(".fuse_hidden"); }, /*only_empty=*/true);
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

}  // namespace ostrel::platform
