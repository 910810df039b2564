#include "notes/file_store.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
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

// A damaged file that is still in place because moving it aside failed: the file read, the
// backup name its report gave, and the report's error text.
struct KeptFile {
  platform::FileMetadata read;
  std::filesystem::path backup;
  std::string error;
};

// The damaged files still in place. Shared by every caller of the store, whatever its path.
class StillInPlace {
 public:
  void remember(const std::filesystem::path& path, KeptFile kept) {
    std::lock_guard lock(mutex_);
    files_.insert_or_assign(path, std::move(kept));
  }
  void forget(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }
  std::optional<KeptFile> find(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, KeptFile> files_;
};

StillInPlace& still_in_place() {
  static StillInPlace files;
  return files;
}


void report_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void report_set_aside(const std::filesystem::path& path, std::string_view error, const std::filesystem::path& backup,
                      std::string_view done = "Moved it to") {
  report_line("Could not load " + platform::display_path(path) + ": " + std::string(error) + ". " + std::string(done) +
              " " + platform::display_path(backup) + " and starting fresh.\n");
}

void report_not_moved(const std::filesystem::path& path, std::string_view error, const std::filesystem::path& backup,
                      const std::error_code& move_error) {
  report_line("Could not load " + platform::display_path(path) + ": " + std::string(error) + ". Could not move it to " +
              platform::display_path(backup) + ": " + platform::error_text(move_error) +
              ". Left it in place and starting fresh.\n");
}

// Whether a failed move means only that the folder cannot move a file without replacing
// another (no such rename, no hard links: sftp without its extensions).
bool moves_only_by_replacing(const std::error_code& error) {
  return error == std::errc::operation_not_permitted || error == std::errc::operation_not_supported ||
         error == std::errc::function_not_supported;
}

// A backup of `path` that holds `bytes` already (copied there at an earlier start, on a folder
// that cannot move the file aside): its name, or nothing.
std::optional<std::filesystem::path> copied_already(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const std::string prefix = path.filename().string() + ".corrupt-";
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path name = it->path();
    if (!name.filename().string().starts_with(prefix)) continue;
    std::string kept;
    if (!platform::read_whole_file(name, kept, bytes.size()) && kept == bytes) return name;
  }
  return std::nullopt;
}

// Writes `bytes` into a new file at `first`, or when that name is taken at the first free one
// of the names move_to_backup would use; `copied` is the name used.
std::error_code copy_to_backup(std::string_view bytes, const std::filesystem::path& first,
                               std::filesystem::path& copied) {
  for (int n = 1; n <= kBackupNamesPerSecond; ++n) {
    copied = n == 1 ? first : with_suffix(first, "-" + std::to_string(n));
    const std::error_code error = platform::write_new_file_durably(copied, bytes);
    if (error != std::errc::file_exists) {
      if (!error) (void)platform::flush_folder(copied.parent_path());
      return error;
    }
  }
  copied = first;
  return std::make_error_code(std::errc::file_exists);
}

// Moves `path` to `first`, or when that name is taken to the first free one of "{first}-2"
// up to "{first}-{kBackupNamesPerSecond}", never replacing anything; `moved` is the name used.
std::error_code move_to_backup(const std::filesystem::path& path, const std::filesystem::path& first,
                               std::filesystem::path& moved) {
  for (int n = 1; n <= kBackupNamesPerSecond; ++n) {
    moved = n == 1 ? first : with_suffix(first, "-" + std::to_string(n));
    const std::error_code error = platform::rename_no_replace(path, moved);
    if (error != std::errc::file_exists) return error;
  }
  moved = first;
  return std::make_error_code(std::errc::file_exists);
}

// Whether a call that failed so may have been made all the same: an error of the way to a
// network folder, not the folder's answer.
bool reply_may_be_lost(const std::error_code& error) {
  return error == std::errc::io_error || error == std::errc::timed_out || error == std::errc::not_connected ||
         error == std::errc::connection_reset || error == std::errc::connection_aborted ||
         error == std::errc::host_unreachable || error == std::errc::network_down ||
         error == std::errc::network_unreachable || error == std::errc::broken_pipe;
}

// Whether the file at `path` holds `text`, read back (twice, on a folder whose reads fail now
// and then); `read` is then the file read.
bool holds_text(const std::filesystem::path& path, std::string_view text, platform::FileMetadata& read) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string bytes;
    platform::FileMetadata metadata;
    if (!platform::read_whole_file(path, bytes, metadata)) {
      if (bytes != text) return false;
      read = metadata;
      return true;
    }
  }
  return false;
}

}  // namespace

void report_overtaken(const std::filesystem::path& path, std::string_view what) {
  report_line("Dropped a change of " + std::string(what) + " in " + platform::display_path(path) +
              " that could not be saved: another instance of the program has changed it since, and that change "
              "stands.\n");
}

DataFile read_data_file(const std::filesystem::path& path, const LoadSeams& seams) {
  DataFile file;
  for (int attempt = 0; attempt < 2; ++attempt) {
    platform::FileMetadata metadata;
    if (const std::error_code error = platform::file_metadata(path, metadata)) {
      // What cannot be looked at may be there all the same: it is not to be replaced.
      if (!names_nothing(error)) {
        file.error = error;
        file.kind = DataFile::Kind::unreadable;
        return file;
      }
      still_in_place().forget(path);  // nothing there to keep from being replaced
      return DataFile{};
    }
    // What cannot even be opened is the file found there.
    file.metadata = metadata;
    std::error_code error = seams.open && metadata.regular_file ? seams.open() : std::error_code();
    if (!error) error = platform::read_whole_file(path, file.text, file.metadata);
    if (!error) {
      file.kind = DataFile::Kind::read;
      return file;
    }
    file.text.clear();
    file.error = error;
    // A folder or a FIFO is no passing failure: it is what stands at the path.
    if (!metadata.regular_file) {
      file.kind = DataFile::Kind::not_a_file;
      return file;
    }
  }
  file.kind = DataFile::Kind::unreadable;
  return file;
}

SetAside set_aside(const std::filesystem::path& path, const platform::FileMetadata& read, std::string_view error,
                   const LoadOptions& options) {
  if (options.seams.before_set_aside) options.seams.before_set_aside();
  std::optional<DataFileLock> own;
  if (options.held == nullptr) {
    own.emplace(path, options.lock_wait);
    // Whoever holds it is changing the file, and sets it aside itself when it finds it damaged.
    if (!own->status()) return SetAside::busy;
  }
  // No cooperating save can land while the lock is held; one that landed before it is read.
  platform::FileMetadata now;
  if (platform::file_metadata(path, now) || !(now == read)) return SetAside::replaced;
  if (options.seams.before_move) options.seams.before_move();
  const long long seconds = options.seams.seconds ? options.seams.seconds() : unix_seconds_now();
  const std::filesystem::path first = with_suffix(path, ".corrupt-" + std::to_string(seconds));
  std::filesystem::path backup;
  if (const std::error_code failed = move_to_backup(path, first, backup)) {
    // Gone meanwhile: there is nothing to set aside, and the caller reads again.
    if (failed == std::errc::no_such_file_or_directory) {
      still_in_place().forget(path);
      return SetAside::replaced;
    }
    // A copy keeps its bytes as well, where the folder can only move by replacing: the file
    // that was read, checked as it is copied.
    std::string bytes;
    platform::FileMetadata copied;
    if (moves_only_by_replacing(failed) && read.regular_file && !platform::read_whole_file(path, bytes, copied)) {
      if (!(copied == read)) return SetAside::replaced;
      // One backup per damaged file: another start may have kept its bytes already.
      if (const std::optional<std::filesystem::path> kept = copied_already(path, bytes)) {
        report_set_aside(path, error, *kept, "Its bytes are kept already in");
        still_in_place().forget(path);
        return SetAside::copied;
      }
      if (!copy_to_backup(bytes, first, backup)) {
        report_set_aside(path, error, backup, "Copied it to");
        still_in_place().forget(path);
        return SetAside::copied;
      }
    }
    // The next save makes the same move before it replaces the file, so a damaged file is
    // never lost.
    report_not_moved(path, error, first, failed);
    still_in_place().remember(path, KeptFile{read, first, std::string(error)});
    return SetAside::stays;
  }
  if (options.seams.after_move) options.seams.after_move();
  // The move is checked all the same, for a writer that does not take the lock.
  platform::FileMetadata moved;
  if (platform::file_metadata(backup, moved) || !(moved == read)) {
    // Another file had taken its place: it goes back, unless yet another has the name by now;
    // then both stay, and the backup is reported as any other.
    if (!platform::rename_no_replace(backup, path)) return SetAside::replaced;
  }
  report_set_aside(path, error, backup);
  still_in_place().forget(path);
  return SetAside::moved;
}

void loaded(const std::filesystem::path& path) { still_in_place().forget(path); }

void report_unreadable(const std::filesystem::path& path, const std::error_code& error) {
  report_line("Could not load " + platform::display_path(path) + ": " + platform::error_text(error) +
              ". Left it in place.\n");
}

Status save_text_atomic(const std::filesystem::path& path, std::string_view text, SeenFile& seen,
                        bool* outcome_unknown) {
  const auto failed = [&](const std::error_code& error) { return save_failure(path, error); };
  if (std::optional<KeptFile> kept = still_in_place().find(path)) {
    platform::FileMetadata now;
    // Gone or replaced already: nothing of it is left to keep.
    if (!platform::file_metadata(path, now) && now == kept->read) {
      std::filesystem::path backup;
      const std::error_code error = move_to_backup(path, kept->backup, backup);
      if (error && error != std::errc::no_such_file_or_directory) return failed(error);
      if (!error && backup != kept->backup) report_set_aside(path, kept->error, backup);
    }
    still_in_place().forget(path);
  }

  const std::filesystem::path folder = path.parent_path();
  // A folder that cannot be made shows up as the failure to create the file.
  if (!folder.empty()) (void)platform::create_folders(folder);
  platform::ReplaceOutcome outcome;
  const std::error_code error = platform::replace_file_durably(path, text, outcome);
  if (!error) {
    seen = outcome.written;
    if (outcome_unknown != nullptr) *outcome_unknown = false;
    return {};
  }
  // The rename made with its folder's flush failed, or its answer lost on the way to a network
  // folder: the file may hold the change all the same, and a change told lost would be made
  // again. The caller holds the file's lock, so no other save can have landed meanwhile.
  const bool unknown = outcome.renamed || (outcome.rename_tried && reply_may_be_lost(error));
  platform::FileMetadata read_back = outcome.written;
  if (!unknown) return failed(error);
  if (!outcome.renamed && !holds_text(path, text, read_back)) {
    if (outcome_unknown != nullptr) *outcome_unknown = true;
    return failed(error);
  }
  report_line("Saved " + platform::display_path(path) + ", but the system did not confirm it (" +
              platform::error_text(error) + "): the change may not survive a power cut.\n");
  seen = read_back;
  if (outcome_unknown != nullptr) *outcome_unknown = false;
  return {};
}

}  // namespace ostrel::notes::detail

namespace ostrel::notes {

bool names_nothing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool changed_since(const std::filesystem::path& path, const SeenFile& seen) {
  platform::FileMetadata now;
  const std::error_code error = platform::file_metadata(path, now);
  if (names_nothing(error)) return seen.has_value();
  if (error) return true;
  // Nothing a save writes (a folder in the way) is no other instance's save: the cached record
  // stays, and the save reports what is wrong.
  if (!now.regular_file) return false;
  return !seen || !(*seen == now);
}

namespace {

// Whether a failure to take a lock means that the file system has no locks at all.
bool no_locks_at_all(const std::error_code& error) {
  return error == std::errc::operation_not_supported || error == std::errc::function_not_supported;
}

// Whether a failure to make a lock file means that the folder cannot take a file at all, so
// that no instance can save there either. Not "operation not permitted": an sftp folder
// answers so for any failure it does not name.
bool cannot_take_a_file(const std::error_code& error) {
  return error == std::errc::read_only_file_system || error == std::errc::permission_denied ||
         error == std::errc::not_a_directory;
}

// Says once per folder in a run that its changes go ahead without locks.
void say_no_locks(const std::filesystem::path& folder, const std::error_code& error) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> said;
  {
    std::lock_guard lock(mutex);
    if (!said.insert(folder).second) return;
  }
  detail::report_line("The data folder " + platform::display_path(folder) + " has no file locks (" +
                      platform::error_text(error) +
                      "): changes there go ahead without them, and another instance of the program using it at "
                      "the same moment may overwrite them.\n");
}

}  // namespace

DataFileLock::DataFileLock(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  std::filesystem::path::string_type name = path.filename().native();
  name.insert(name.begin(), '.');
  for (const char c : std::string_view(".ostrel-lock")) name.push_back(c);
  const std::filesystem::path folder = path.parent_path();
  const std::filesystem::path lock_path = folder / name;
  std::error_code error = platform::FileLock::acquire(lock_path, lock_, wait);
  platform::FileMetadata folder_found;
  if (error == std::errc::no_such_file_or_directory &&
      names_nothing(platform::file_metadata(folder.empty() ? std::filesystem::path(".") : folder, folder_found))) {
    // A folder not made yet, or removed: made as the save would make it, and then locked. One
    // that cannot be made is a folder that cannot take a file.
    if (const std::error_code made = platform::create_folders(folder)) {
      error = made;
    } else {
      error = platform::FileLock::acquire(lock_path, lock_, wait);
    }
  }
  if (!error) {
    // Lock files of holders whose connection dropped, which the folder kept hidden.
    platform::remove_abandoned_hidden_lock_files(folder);
  } else if (error == std::errc::timed_out) {
    status_ = fail(platform::display_path(path) + " is being saved by another instance of the program; try again");
  } else if (error == std::errc::is_a_directory || error == std::errc::too_many_symbolic_link_levels ||
             error == platform::FileErrc::not_regular_file) {
    status_ = save_failure(path, platform::display_path(lock_path) + ": " + platform::error_text(error));
  } else if (no_locks_at_all(error)) {
    say_no_locks(folder, error);
  } else if (!cannot_take_a_file(error)) {
    status_ = fail("Could not lock " + platform::display_path(path) + ": " + platform::error_text(error) +
                   ". Nothing was changed.");
  }
}

Failure read_failure(const std::filesystem::path& path, std::string_view error_text) {
  return fail("Could not read " + platform::display_path(path) + ": " + std::string(error_text) +
              ". Nothing was changed.");
}

Failure save_failure(const std::filesystem::path& path, const std::error_code& error) {
  return save_failure(path, platform::error_text(error));
}

Failure save_failure(const std::filesystem::path& path, std::string_view error_text) {
  return fail("Failed to save " + platform::display_path(path) + ": " + std::string(error_text));
}

}  // namespace ostrel::notes
