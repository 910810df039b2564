#pragma once
// The data files: every one is read whole and rewritten whole through a temporary file and a
// rename, so a crash or a power loss leaves either the old or the new content. Callers keep
// one path from being loaded or saved twice at once in this process, and take the file's
// DataFileLock for a read-change-write of a file that another instance of the program may
// change too, and for every read of such a file (refresh, start-up); a load takes that lock
// by itself only to set a damaged file aside. Each save
// writes a temporary file of its own, so two processes saving one file never mix their
// writes. A save also removes the temporary files that interrupted saves of its file left.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "platform/platform.h"

namespace ostrel::notes {

// Which file this process last read or wrote at a data file's path: its metadata then, or
// nothing when it found no file there (absent, or set aside).
using SeenFile = std::optional<platform::FileMetadata>;

// Whether the file at `path` is another than `seen` (another process saved it since, or
// removed it): compared by device, inode, size and modification time. Only a regular file or
// none counts (a folder in the way is no save). A path that cannot be looked at (an I/O error
// on a network mount) counts as changed, so that a read tells what it holds.
bool changed_since(const std::filesystem::path& path, const SeenFile& seen);

// Whether a failure to look at a path means that nothing is there: "no such file" and "not a
// directory" only; any other error leaves unknown what the path holds.
bool names_nothing(const std::error_code& error);

// How long a change waits for another instance to let go of a data file's lock before it
// answers that the file is being saved: a few seconds, so that a stopped or hung instance
// holds up no change (nor the commands waiting behind it) for long.
inline constexpr std::chrono::milliseconds kDataFileLockWait{3000};

// How many backups one second can give one data file: ".corrupt-{T}", then ".corrupt-{T}-2"
// up to this number; a backup never replaces another.
inline constexpr int kBackupNamesPerSecond = 100;

// The lock of one data file, held while this lives. Each read-change-write of a file that two
// instances of the program may change takes it, so that each change is applied to what the
// file holds at that moment and none overwrites the other's. Its lock file,
// ".{file name}.ostrel-lock" beside the file, exists only while it is held (or when a holder
// died; the system then drops the lock itself).
class DataFileLock {
 public:
  // Waits at most `wait` for another holder.
  explicit DataFileLock(const std::filesystem::path& path, std::chrono::milliseconds wait = kDataFileLockWait);

  // Success when the change may go ahead: the lock is held; or the file system has no locks
  // at all (the lock call answers "not supported"; said once on the standard error stream);
  // or the folder cannot take a file at all (read-only, no permission, not a folder), where no
  // instance can save and the save then reports what fails. A folder that is not there yet is
  // made first. Otherwise the change answers this and changes nothing: "{path} is being saved
  // by another instance of the program; try again" when another holder kept the lock for the
  // whole wait, "Failed to save {path}: {lock path}: {error}" when something that is no lock
  // file (a folder, a link, a FIFO) stands where the lock file goes, and "Could not lock
  // {path}: {error}. Nothing was changed." for any other failure to open or take it (a network
  // folder's I/O error among others).
  const Status& status() const { return status_; }

 private:
  platform::FileLock lock_;
  Status status_;
};

namespace detail {

// Test seams of a load; each runs only when given.
struct LoadSeams {
  // Runs after the file's metadata was read, before each open; an error it answers stands for
  // the open's own (a file system that loses a file renamed over meanwhile does that).
  std::function<std::error_code()> open;
  // Run before a damaged file is set aside (before its lock is taken), just before the move
  // and just after it, so a test can put another file in place at the worst moments.
  std::function<void()> before_set_aside;
  std::function<void()> before_move;
  std::function<void()> after_move;
  // The Unix seconds a backup name carries, in place of the system clock's, so a test that
  // takes every name of that second knows the move fails however long the test has run.
  std::function<long long()> seconds;
};

}  // namespace detail

// How a load goes: `held` is the file's lock when the caller holds it; otherwise setting a
// damaged file aside takes it, waiting at most `lock_wait`.
struct LoadOptions {
  const DataFileLock* held = nullptr;
  std::chrono::milliseconds lock_wait = kDataFileLockWait;
  detail::LoadSeams seams;  // tests only
};

namespace detail {

// One read of a data file.
struct DataFile {
  enum class Kind {
    absent,      // nothing is there (names_nothing); nothing else is set
    read,        // `text` holds its bytes
    not_a_file,  // a folder, a FIFO or a device: `error` says which
    unreadable,  // a regular file that could not be opened or read, twice, or a path that could
                 // not be looked at: `error` says why
  };
  Kind kind = Kind::absent;
  std::string text;
  std::optional<std::error_code> error;
  // The file that was read, or that could not be.
  platform::FileMetadata metadata;
};
// An open or read that fails is tried once more after a fresh look at the path: a file system
// may lose a file that another process renames over the path meanwhile.
DataFile read_data_file(const std::filesystem::path& path, const LoadSeams& seams);

enum class SetAside {
  moved,     // the file read is under a backup name now (or, when putting back another file
             // failed, that one is: it is reported all the same)
  stays,     // the move failed: reported, and the next save of the path moves it first
  replaced,  // another file is at the path now: read again
  busy,      // its lock could not be had (kept by another instance for the whole wait, or
             // something else stands where the lock file goes): nothing was moved
  copied,    // the folder cannot move a file without replacing another (no such rename, no hard
             // links): its bytes are in a new backup file, and the next save replaces it
};
// Sets aside the file `read` at `path` under the file's lock (taken unless `options.held` is
// it): moves what the path names to the first free backup name, then compares the moved file
// with the one read. The same: reports it on the standard error stream. Another (a writer
// that does not take the lock saved one in its place): puts it back under its name, never
// over a file that has taken the name since.
SetAside set_aside(const std::filesystem::path& path, const platform::FileMetadata& read, std::string_view error,
                   const LoadOptions& options);
// The file at `path` was read as a record: nothing there needs to be set aside any more.
void loaded(const std::filesystem::path& path);
// A file at `path` could not be opened or read: one line on the standard error stream.
void report_unreadable(const std::filesystem::path& path, const std::error_code& error);
// On success `seen` is the file written.
// `outcome_unknown`, when given, is set when it fails without knowing whether the file was
// replaced, and cleared when it succeeds.
Status save_text_atomic(const std::filesystem::path& path, std::string_view text, SeenFile& seen,
                        bool* outcome_unknown = nullptr);

}  // namespace detail

// The record in `path`, or nothing: for an absent file (silently) and for a file that holds
// something other than such a record (bytes that do not parse, a folder, a FIFO), which is
// reported in one line on the standard error stream and renamed to
// "{path}.corrupt-{unix seconds}" (with "-2", "-3", ... when that name is taken); copied there
// on a folder that cannot rename without replacing, and left in place, as its line says, when
// it cannot be moved at all. Only the file that was read is set aside: when another process
// saved a new one there meanwhile, that one is read instead (once). A file that could not be opened or read is left in place: that
// fails with the system's error text, after one line on the standard error stream. `seen` is
// set to the file read (nothing when none was loaded, unless a damaged file could not be moved
// and stays).
template <class T>
Result<std::optional<T>> load_json_checked(const std::filesystem::path& path, SeenFile& seen,
                                           const LoadOptions& options) {
  seen.reset();
  for (int attempt = 0; attempt < 2; ++attempt) {
    detail::DataFile file = detail::read_data_file(path, options.seams);
    std::string error;
    switch (file.kind) {
      case detail::DataFile::Kind::absent:
        return std::optional<T>();
      case detail::DataFile::Kind::unreadable:
        detail::report_unreadable(path, *file.error);
        return fail(platform::error_text(*file.error));
      case detail::DataFile::Kind::not_a_file:
        error = platform::error_text(*file.error);
        break;
      case detail::DataFile::Kind::read: {
        // The reader refuses invalid UTF-8 itself, with the same text a read would give.
        Result<T> record = json::from_text<T>(file.text);
        if (record) {
          detail::loaded(path);
          seen = file.metadata;
          return std::optional<T>(std::move(record).value());
        }
        error = record.error();
        break;
      }
    }
    switch (detail::set_aside(path, file.metadata, error, options)) {
      case detail::SetAside::replaced:
        continue;
      case detail::SetAside::stays:
      case detail::SetAside::copied:
        // A damaged file whose move failed stays: it is the file this process knows there.
        seen = file.metadata;
        return std::optional<T>();
      case detail::SetAside::moved:
      case detail::SetAside::busy:
        return std::optional<T>();
    }
  }
  return std::optional<T>();
}

// As load_json_checked, for a load that never fails (start-up): a file that could not be
// opened or read gives nothing, as an absent one does.
template <class T>
std::optional<T> load_json_or_backup(const std::filesystem::path& path, SeenFile& seen, const LoadOptions& options) {
  Result<std::optional<T>> loaded = load_json_checked<T>(path, seen, options);
  if (!loaded) return std::nullopt;
  return std::move(loaded).value();
}

template <class T>
std::optional<T> load_json_or_backup(const std::filesystem::path& path) {
  SeenFile ignored;
  return load_json_or_backup<T>(path, ignored, LoadOptions{});
}

// "Could not read {path}: {error}. Nothing was changed.": how a change is refused whose file
// could not be read first.
Failure read_failure(const std::filesystem::path& path, std::string_view error_text);

// How a change of a held record went when made onto it.
struct Replayed {
  bool made = false;      // the record holds it by this making: a save is still to write it
  std::string overtaken;  // what of it another instance has changed since, whose change then
                          // stands while this one is dropped ("the note n1"); empty for none
};

// What a change is made onto.
struct Making {
  // Another instance's save, read after a save of this instance's that may have been made
  // without its being told so: what the change would put back (a note it adds) may have been
  // saved by it and removed by the other instance since.
  bool after_unknown_save = false;
};

// A change of a held record, which knows what it was made over (the note, the place or the
// preference field as this instance held it then): made again onto another instance's save
// only where the file still holds that. Where the file holds the change already (a save whose
// outcome was unknown), it is not made twice; where another instance has changed that part
// since, its change stands. It forgets what it found overtaken.
template <class T>
using Change = std::function<Replayed(T&, const Making&)>;

namespace detail {
// One line on the standard error stream: a kept change of `path` was dropped for a later one.
void report_overtaken(const std::filesystem::path& path, std::string_view what);
}  // namespace detail

// What this instance knows of a data file whose record it holds in memory between changes.
// Guarded as the record is.
template <class T>
struct HeldFile {
  SeenFile seen;       // the file as this instance last read or wrote it
  bool known = false;  // false until it is read, and again after a read that failed
  // A save since it was last read failed without its outcome being known (its rename answered
  // an error, and the file could not be read back): it may have been made.
  bool unknown_save = false;
  // This instance's changes that no save has written yet, in order: made again onto the record
  // whenever the file is read again because another instance saved it meanwhile.
  std::vector<Change<T>> unsaved;
};

// Reads a held file's record: the record the file holds, or the caller's default when there
// is none (absent, or set aside); fails with the reader's text when it cannot be read.
template <class T>
using LoadRecord = std::function<Result<T>(SeenFile& seen, const LoadOptions& options)>;

// Makes `record` what the file at `path` holds, when that is not the file this instance last
// read or wrote (another instance saved or removed it) or the file is not known yet: read with
// `load`, then this instance's unsaved changes made again onto it where they still apply (one
// overtaken by another instance's later change is dropped, said once on the standard error
// stream; one the file holds already is done; after a save of unknown outcome, a note it would
// put back is dropped too, as it may have been saved and deleted since). Answers whether it
// read the file. When it cannot be read, `record` stays as it was, the file is read again next
// time, and this fails with read_failure. Reads call it as changes do, so that they answer what
// the file holds. A read that is no change takes the file's lock for its load all the same: a
// FUSE folder hides a file that is open when another instance renames over it, and loses it
// should that rename then fail; when the lock cannot be had, this fails with its text and
// nothing changes.
template <class T>
Result<bool> refresh(const std::filesystem::path& path, T& record, HeldFile<T>& held, const LoadRecord<T>& load,
                     LoadOptions options) {
  if (held.known && !changed_since(path, held.seen)) {
    held.unknown_save = false;  // still the file before: no save of this instance's was made
    return false;
  }
  std::optional<DataFileLock> own;
  if (options.held == nullptr) {
    own.emplace(path, options.lock_wait);
    if (!own->status()) return own->status().failure();
    options.held = &*own;
  }
  SeenFile seen;
  Result<T> loaded = load(seen, options);
  if (!loaded) {
    held.known = false;
    return read_failure(path, loaded.error());
  }
  // Still the file before that save (a look at it failed meanwhile, say): the save was not made.
  // Told by its size and time alone, as a FUSE folder may number one file anew.
  const bool still_before = seen && held.seen && seen->modified_ns && seen->size == held.seen->size &&
                            seen->modified_ns == held.seen->modified_ns;
  const bool after_unknown_save = std::exchange(held.unknown_save, false) && !still_before;
  const Making making{.after_unknown_save = after_unknown_save};
  record = std::move(loaded).value();
  std::vector<Change<T>> still_unsaved;
  for (Change<T>& change : held.unsaved) {
    const Replayed replayed = change(record, making);
    if (!replayed.overtaken.empty()) detail::report_overtaken(path, replayed.overtaken);
    if (replayed.made) still_unsaved.push_back(std::move(change));
  }
  held.unsaved = std::move(still_unsaved);
  held.seen = std::move(seen);
  held.known = true;
  return true;
}

// Begins a read-change-write of a held file that other instances of the program may change
// too: takes the file's lock into `lock` (waiting at most `options.lock_wait`), then refresh
// under it. Fails with the lock's text, or refresh's, and then changes nothing.
template <class T>
Result<bool> begin_change(const std::filesystem::path& path, T& record, HeldFile<T>& held,
                          std::optional<DataFileLock>& lock, const LoadRecord<T>& load, LoadOptions options) {
  lock.emplace(path, options.lock_wait);
  if (!lock->status()) return lock->status().failure();
  options.held = &*lock;
  return refresh(path, record, held, load, options);
}

// Makes `change` on the held record and keeps it until a save has written it.
template <class T>
void make_change(T& record, HeldFile<T>& held, Change<T> change) {
  if (change(record, Making{}).made) held.unsaved.push_back(std::move(change));
}

// After a save of the held record: once one succeeded, nothing is left unsaved.
template <class T>
Status after_save(HeldFile<T>& held, Status saved) {
  if (saved) held.unsaved.clear();
  return saved;
}

// "Failed to save {path}: {system error}": how every failed save of a data file is told.
Failure save_failure(const std::filesystem::path& path, const std::error_code& error);
// As above, with the error's text.
Failure save_failure(const std::filesystem::path& path, std::string_view error_text);

// Writes the record as two-space-indented JSON to a new temporary file beside `path`, flushes
// it to the device, renames it over `path` and flushes the folder, creating missing folders
// first. A file at `path` that failed to load and could not be set aside then is set aside
// now, under the name its report gave (or the next free one, reported), before anything
// replaces it. Fails with "Failed to save {path}: {system error}"; the previous file then
// stays as it was. A save whose outcome is unknown (its rename was made but the folder's flush
// failed, or the rename answered an error of the way to a network folder, such as EIO)
// succeeds where `path` holds the new text, read back, with one line on the standard error
// stream: it may not survive a power cut. For a file saved again and
// again, `last_size` holds the size of its last save's text (0 for none), which the text is
// made in a buffer of, and is set to this save's; on success `seen` is the file written, and
// `outcome_unknown` as for detail::save_text_atomic.
template <class T>
Status save_json_atomic(const std::filesystem::path& path, const T& record, std::size_t& last_size, SeenFile& seen,
                        bool* outcome_unknown = nullptr) {
  // Made once in a buffer of about the right size and written from there, so a large file is
  // neither grown step by step nor copied in memory.
  json::Writer writer(json::Writer::Style::Pretty, last_size + last_size / 8 + 4096);
  json::Codec<T>::write(writer, record);
  last_size = writer.text().size();
  return detail::save_text_atomic(path, writer.text(), seen, outcome_unknown);
}

template <class T>
Status save_json_atomic(const std::filesystem::path& path, const T& record) {
  std::size_t no_earlier_save = 0;
  SeenFile ignored;
  return save_json_atomic(path, record, no_earlier_save, ignored);
}

// Saves a held record with save_json_atomic, keeping what the save tells of its file, then
// after_save.
template <class T>
Status save_held(const std::filesystem::path& path, const T& record, HeldFile<T>& held) {
  std::size_t no_size_hint = 0;
  return after_save(held, save_json_atomic(path, record, no_size_hint, held.seen, &held.unknown_save));
}

}  // namespace ostrel::notes
