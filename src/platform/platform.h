#pragma once
// Operating-system services the subsystems share. Everything here has a Windows counterpart;
// keep POSIX names out of callers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace ostrel::platform {

// "{system message} (os error N)", the message always in English: the window toolkit changes
// the process locale at start, so the locale-dependent strerror must not be used.
std::string os_error_text(int code);

// os_error_text of the calling thread's last error (errno).
std::string last_os_error_text();

// The text of an error from the file functions below: os_error_text for a system error,
// else the error's own message (for example "Not a regular file").
std::string error_text(const std::error_code& error);

// Errors of our own that the system has no code for.
enum class FileErrc {
  not_regular_file = 1,
  // A read that came to the end of the file before the size the open file had: a network
  // folder that did not answer in full, or a file cut short meanwhile.
  ended_early,
};
std::error_code make_error_code(FileErrc e);

// ---- paths ---------------------------------------------------------------------------------

// The path that UTF-8 text names (what the pages and the JSON files carry), in `out`. Text
// holding U+0000 names no file, since the system would read it only up to the NUL and act on
// another one: it fails with EINVAL and leaves `out` as it was. Every text that names a file
// becomes a path here.
[[nodiscard]] std::error_code path_from_utf8(std::string_view text, std::filesystem::path& out);

// Text that names a file (what the pages send, even when path_from_utf8 refused it), as UTF-8
// for messages: bytes that do not form UTF-8 are shown as U+FFFD, and U+0000, which no file name
// holds, as "\u0000", so that a message never carries a raw NUL that would cut it short.
std::string display_path_text(std::string_view text);

// A path as UTF-8 text for messages, by the rules of display_path_text.
std::string display_path(const std::filesystem::path& path);

// ---- files ---------------------------------------------------------------------------------

// Which file a path led to: equal for two paths (or two moments) only when they name one file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileMetadata {
  std::uint64_t size = 0;
  // Last modification, nanoseconds since 1970; absent when the system gives none.
  std::optional<std::int64_t> modified_ns;
  FileIdentity identity;
  bool regular_file = false;  // not a folder, a device or a FIFO
  bool operator==(const FileMetadata&) const = default;
};

// Size, modification time and identity of `path`, following links.
std::error_code file_metadata(const std::filesystem::path& path, FileMetadata& out);

// A file's metadata with its last change of status too (a rename over it, a copy that keeps the
// modification time): what a cache of facts about a file's content keys on, so that another file
// put in its place is never taken for it.
struct FileVersion {
  FileMetadata metadata;
  std::optional<std::int64_t> changed_ns;  // nanoseconds since 1970; absent when the system gives none
  bool operator==(const FileVersion&) const = default;
};
std::error_code file_version(const std::filesystem::path& path, FileVersion& out);

// A regular file open for reading; closed when destroyed. Opening never blocks: a folder is
// refused with "is a directory", and any other file that is not a regular file (a FIFO, a
// device) with FileErrc::not_regular_file, since reading one could wait forever.
class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  static std::error_code open(const std::filesystem::path& path, InputFile& out);

  // The size in bytes from the open file's metadata.
  std::error_code size(std::uint64_t& out) const;
  // Which file is open, whatever its path names meanwhile.
  std::error_code identity(FileIdentity& out) const;
  // Size, modification time and identity of the open file.
  std::error_code metadata(FileMetadata& out) const;
  // Reads until `capacity` bytes or the end of the file; `got` is what was read.
  std::error_code read(void* buffer, std::size_t capacity, std::size_t& got);
  // Moves the read position to `distance` bytes before the current end of the file; a file
  // shorter than that answers an error.
  std::error_code seek_before_end(std::uint64_t distance);
  // Moves the read position to `offset` bytes from the start; past the end reads nothing.
  std::error_code seek(std::uint64_t offset);

 private:
  int fd_ = -1;
};

// The whole content of a regular file (InputFile rules). One that ends before the size it had
// when opened fails with FileErrc::ended_early: what was read is not the file.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out);
// As above; `read` is set to the metadata of the file opened as soon as it is open, so it
// names the file whose read failed too.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, FileMetadata& read);
// As above, but a file of more than `most_bytes` is refused with std::errc::file_too_large
// before anything of it is read (and one that grows past it while read, when it does).
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, std::uint64_t most_bytes);

// Creates `path` (emptying a file of that name), writes all of `bytes`, flushes them to the
// storage device and closes it.
std::error_code write_file_durably(const std::filesystem::path& path, std::string_view bytes);

// As write_file_durably, into a new file at `path`, created exclusively and never through a
// link: fails with std::errc::file_exists when something has that name.
std::error_code write_new_file_durably(const std::filesystem::path& path, std::string_view bytes);

// As write_file_durably, into a new file of a unique name beginning with `name_prefix` in
// `folder`, created exclusively and never through a link. `created` is its path, set as soon
// as the file exists, so a caller can remove it when a later step fails.
std::error_code write_new_file_durably(const std::filesystem::path& folder, std::string_view name_prefix,
                                       std::string_view bytes, std::filesystem::path& created);

// Replaces the file `target` with one holding `bytes`, so that it holds either its old or its
// new content whatever happens: writes a temporary file of a new unique name in the target's
// folder (".{target name}.ostrel-save.{random}.tmp", created exclusively, never through a
// link, so two writers never share one), flushes it to the storage device, renames it over
// the target and flushes the folder, so that the rename too survives a power loss. On a
// failure before the rename the temporary file is removed and the target is as it was; a
// failed flush of the folder after the rename is answered too, since the new content may then
// not survive. The writer holds a lock on its temporary file until the rename, which the
// system drops when the process dies; each save first removes the temporary files of its
// target whose lock it can take (left by writers that died part-way), never one that a live
// writer holds. Nothing holds the file replaced open across the rename: a FUSE folder would
// first hide an open target under another name, which a failed rename then loses.
std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes);
// As above; `while_writing` runs once, when the temporary file exists, is locked and holds
// the first half of `bytes`. Lets a test stop a writer part-way.
std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                     const std::function<void()>& while_writing);
// What a replace did: whether its rename was asked for (when it answered an error, a network
// folder may have made it all the same) and whether it was made (so the new content has the
// target's name even when a flush of the folder after it failed), and then the metadata of the
// file that has that name.
struct ReplaceOutcome {
  bool rename_tried = false;
  bool renamed = false;
  FileMetadata written;
};
// As above, telling what it did.
std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                     ReplaceOutcome& outcome);
// The steps of replace_file_durably, in order, for a test that makes one of them fail.
enum class ReplaceStep { create, write, flush, rename, flush_folder };
struct ReplaceSeams {
  // Asked before each step; an error it answers is taken as that step's own failure.
  std::function<std::error_code(ReplaceStep)> before;
};
// As above, with a test's seams.
std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                     const ReplaceSeams& seams);

// As above; the new file is given `permissions` once it holds all of `bytes`, before it is
// flushed and renamed (a program replacing itself stays executable, and never runs cut short).
std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                     std::filesystem::perms permissions);

// As replace_file_durably without its flushes, for a file whose loss costs only the time to
// make it again (a cache): the target holds its old or its new content, or after a power loss
// possibly a cut one.
std::error_code replace_file(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary files of the two replaces above in `folder`, of every target, that
// writers which died part-way left (their lock can be taken); never one a live writer holds.
void remove_abandoned_temporaries(const std::filesystem::path& folder);

// Removes the empty files in `folder` that a FUSE folder kept under its ".fuse_hidden" names
// of files removed while open: lock files (which hold nothing) whose holder's connection
// dropped before it closed them. Only for a folder whose files are all the program's, and
// never one whose lock is held.
void remove_abandoned_hidden_lock_files(const std::filesystem::path& folder);

// Creates `path` or empties the file there and writes all of `bytes`; a link at the last
// component is followed, and the file it leads to written.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// As write_file, without following a link at the last component (a link there is refused).
std::error_code write_file_no_follow(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to`, replacing `to` in one step.
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only while nothing has the name `to`: otherwise fails with
// std::errc::file_exists and nothing moves. The test and the move are one step.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// An exclusive advisory lock between processes (and between holders in one process), held
// while the object lives, through a lock file at a path of the caller's choosing: the file is
// created for the lock and removed when it is released. The system drops the lock when the
// process dies; its file then stays until the next holder takes the lock and removes it.
// Only a regular file serves as a lock file: opening one never blocks and never follows a link.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Takes the lock of `path`, waiting at most `wait` while another holder has it, in short
  // tries with pauses; then fails with std::errc::timed_out. A lock file that its folder
  // answers "no such file" for (a FUSE folder whose holder just removed it) is tried again the
  // same way, and that is the failure once the wait is over. Fails at once when the lock file
  // cannot be made otherwise (the folder missing among others) or the lock call fails (the
  // file system has no locks: operation_not_supported), and when something else stands at the
  // path: a folder (is_a_directory), a link (too_many_symbolic_link_levels), a FIFO or a device
  // (FileErrc::not_regular_file). One thread must not take a lock it holds.
  static std::error_code acquire(const std::filesystem::path& path, FileLock& out, std::chrono::milliseconds wait);
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Flushes a folder's entries to the storage device, so that a rename or a new file in it
// survives a power loss. A file system that cannot flush a folder has nothing to flush.
std::error_code flush_folder(const std::filesystem::path& folder);

// Creates `folder` with every missing folder above it, and flushes the folder above each one it
// creates, so that a new folder survives a power loss together with what is saved into it.
std::error_code create_folders(const std::filesystem::path& folder);

// Removes a file; never removes a folder.
std::error_code remove_file(const std::filesystem::path& path);

// ---- folders and processes ---------------------------------------------------------------

// The per-user roaming application-data folder: $XDG_DATA_HOME, else $HOME/.local/share;
// nothing when neither is set (or they are not absolute).
std::optional<std::filesystem::path> roaming_data_dir();

// Runs `body` (which must not throw) on a new thread with a stack of `stack_bytes` and waits
// for it to end. Fails with the system's error text when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// A write to a closed pipe must fail with an error, not end the process.
void ignore_broken_pipe();

// From now on a freed block of `min_bytes` or more goes back to the system at once. The program
// runs for hours while its large blocks (a cover picture, the answer that carries it) live for
// a moment; left to itself the allocator keeps such blocks in its heap once one has been freed.
void return_large_blocks_when_freed(std::size_t min_bytes);

// Turns a request to end the process (SIGTERM, SIGINT, SIGHUP) into a call of `on_signal` on a
// thread of its own, so the program can end in order; a second request ends the process at
// once with 128 + the signal number. Call it once.
Status watch_termination_signals(std::function<void()> on_signal);

}  // namespace ostrel::platform

template <>
struct std::is_error_code_enum<ostrel::platform::FileErrc> : std::true_type {};
