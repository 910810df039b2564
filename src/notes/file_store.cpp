#include "notes/file_store.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/platform.h"

namespace ostrel::notes::detail {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path::string_type text = path.native();
  text.append(suffix.begin(), suffix.end());
  return text;
}

// Whole seconds since 1970; 0 for a clock set earlier.
long long unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : seconds;
}

// Files that failed to load and are still in place because their backup rename failed, with
// the backup path their report named. Shared by every caller of the store, whatever its path.
class StillInPlace {
 public:
  void remember(const std::filesystem::path& path, std::filesystem::path backup) {
    std::lock_guard lock(mutex_);
    backups_.insert_or_assign(path, std::move(backup));
  }
  void forget(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    backups_.erase(path);
  }
  std::optional<std::filesystem::path> backup_of(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    const auto it = backups_.find(path);
    if (it == backups_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::filesystem::path> backups_;
};

void report_set_aside(const std::filesystem::path& path, std::string_view error, const std::filesystem::path& backup) {
  const std::string line = "Could not load " + platform::display_path(path) + ": " + std::string(error) +
                           ". Moved it to " + platform::display_path(backup) + " and starting fresh.\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

StillInPlace& still_in_place() {
  static StillInPlace files;
  return files;
}

}  // namespace

DataFile read_data_file(const std::filesystem::path& path) {
  DataFile file;
  platform::FileMetadata metadata;
  if (platform::file_metadata(path, metadata)) {
    still_in_place().forget(path);  // nothing there to keep from being replaced
    return file;
  }
  file.present = true;
  // What cannot even be opened is the file found there.
  file.metadata = metadata;
  if (std::error_code error = platform::read_whole_file(path, file.text, file.metadata)) {
    file.text.clear();
    file.error = platform::error_text(error);
  }
  return file;
}

bool set_aside(const std::filesystem::path& path, const platform::FileMetadata& read, std::string_view error,
               const DataFileLock* held, const std::function<void()>& before_move) {
  // No cooperating save can land while the lock is held; the move is checked all the same, for
  // a writer that does not take it.
  std::optional<DataFileLock> own;
  if (held == nullptr) own.emplace(path);
  const std::filesystem::path backup = with_suffix(path, ".corrupt-" + std::to_string(unix_seconds_now()));
  if (before_move) before_move();
  if (const std::error_code failed = platform::rename_replacing(path, backup)) {
    // Gone meanwhile: there is nothing to set aside, and the caller reads again.
    if (failed == std::errc::no_such_file_or_directory) {
      still_in_place().forget(path);
      return false;
    }
    // The line stays as written; the next save tries the same rename again before it replaces
    // the file, so a damaged file is never lost.
    report_set_aside(path, error, backup);
    still_in_place().remember(path, backup);
    return true;
  }
  platform::FileMetadata moved;
  if (platform::file_metadata(backup, moved) || !(moved.identity == read.identity)) {
    // Another file had taken its place: it goes back, unless yet another has the name by now.
    (void)platform::rename_no_replace(backup, path);
    return false;
  }
  report_set_aside(path, error, backup);
  still_in_place().forget(path);
  return true;
}

void loaded(const std::filesystem::path& path) { still_in_place().forget(path); }

Status save_text_atomic(const std::filesystem::path& path, std::string_view text, SeenFile& seen) {
  const auto failed = [&](const std::error_code& error) { return save_failure(path, error); };
  if (std::optional<std::filesystem::path> backup = still_in_place().backup_of(path)) {
    const std::error_code error = platform::rename_replacing(path, *backup);
    // Gone already: nothing is left to keep.
    if (error && error != std::errc::no_such_file_or_directory) return failed(error);
    still_in_place().forget(path);
  }

  std::error_code ignored;
  const std::filesystem::path folder = path.parent_path();
  // A folder that cannot be made shows up as the failure to create the file.
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  platform::FileMetadata written;
  if (std::error_code error = platform::replace_file_durably(path, text, written)) return failed(error);
  seen = written;
  return {};
}

}  // namespace ostrel::notes::detail

namespace ostrel::notes {

bool changed_since(const std::filesystem::path& path, const SeenFile& seen) {
  platform::FileMetadata now;
  const std::error_code error = platform::file_metadata(path, now);
  if (error == std::errc::no_such_file_or_directory) return seen.has_value();
  // What cannot be looked at, or is nothing a save writes (a folder in the way), is no other
  // instance's save: the cached record stays, and the save reports what is wrong.
  if (error || !now.regular_file) return false;
  return !seen || !(*seen == now);
}

DataFileLock::DataFileLock(const std::filesystem::path& path) {
  std::filesystem::path::string_type name = path.filename().native();
  name.insert(name.begin(), '.');
  for (const char c : std::string_view(".ostrel-lock")) name.push_back(c);
  // Not taken: the change goes ahead as it would without another instance.
  (void)platform::FileLock::acquire(path.parent_path() / name, lock_);
}

Failure save_failure(const std::filesystem::path& path, const std::error_code& error) {
  return fail("Failed to save " + platform::display_path(path) + ": " + platform::error_text(error));
}

}  // namespace ostrel::notes
