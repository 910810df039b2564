#pragma once
// The data files: every one is read whole and rewritten whole through a temporary file and a
// rename, so a crash or a power loss leaves either the old or the new content. Callers keep
// one path from being loaded or saved twice at once in this process, and take the file's
// DataFileLock for a read-change-write of a file that another instance of the program may
// change too; a load takes that lock by itself only to set a damaged file aside. Each save writes a temporary file of its own, so two
// processes saving one file never mix their writes. A save also removes the temporary files
// that interrupted saves of its file left.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/result.h"
#include "json/record.h"
#include "platform/platform.h"

namespace ostrel::notes {

// Which file this process last read or wrote at a data file's path: its metadata then, or
// nothing when it found no file there (absent, or set aside).
using SeenFile = std::optional<platform::FileMetadata>;

// Whether the file at `path` is another than `seen` (another process saved it since, or
// removed it): compared by device, inode, size and modification time. Only a regular file or
// none counts; a path that cannot be looked at is taken as unchanged.
bool changed_since(const std::filesystem::path& path, const SeenFile& seen);

// The lock of one data file, held while this lives. Each read-change-write of a file that two
// instances of the program may change takes it, so that each change is applied to what the
// file holds at that moment and none overwrites the other's. Its lock file,
// ".{file name}.ostrel-lock" beside the file, exists only while it is held (or when a holder
// died; the system then drops the lock itself). When it cannot be taken (a folder that cannot
// be written, a file system without locks) the change goes ahead without it, and the save
// reports what fails.
class DataFileLock {
 public:
  explicit DataFileLock(const std::filesystem::path& path);

 private:
  platform::FileLock lock_;
};

namespace detail {

// One read of a data file.
struct DataFile {
  // False when its metadata cannot be read (as a rule: it is absent); nothing else is set then.
  bool present = false;
  std::string text;
  // Why it could not be opened or read; `text` is empty then.
  std::optional<std::string> error;
  // The file that was read, or that could not be.
  platform::FileMetadata metadata;
};
DataFile read_data_file(const std::filesystem::path& path);
// Sets aside the file `read` at `path`, taking the file's lock unless `held` is it: moves what
// the path names to the backup name, then compares the moved file with the one read. The same:
// reports it on the standard error stream and answers true. Another (another process saved one
// in its place meanwhile): puts it back under its name, never over a file that has taken the
// name since, and answers false. When the move fails, reports it all the same, and the next
// save of the path sets the file aside first. `before_move`, when given, runs just before the
// move, so a test can put another file in place at the worst moment.
bool set_aside(const std::filesystem::path& path, const platform::FileMetadata& read, std::string_view error,
               const DataFileLock* held, const std::function<void()>& before_move);
// The file at `path` was read as a record: nothing there needs to be set aside any more.
void loaded(const std::filesystem::path& path);
// On success `seen` is the file written.
Status save_text_atomic(const std::filesystem::path& path, std::string_view text, SeenFile& seen);

// load_json_or_backup; `seen` is set to the file read (nothing when none was loaded, unless a
// damaged file could not be moved and stays), `held` is the file's lock when the caller holds
// it, and `before_move` goes to set_aside.
template <class T>
std::optional<T> load_record(const std::filesystem::path& path, SeenFile& seen, const DataFileLock* held,
                             const std::function<void()>& before_move) {
  seen.reset();
  // What took the place of a damaged file while it was read is loaded instead, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    DataFile file = read_data_file(path);
    if (!file.present) return std::nullopt;
    if (!file.error) {
      // The reader refuses invalid UTF-8 itself, with the same text a read would give.
      Result<T> record = json::from_text<T>(file.text);
      if (record) {
        loaded(path);
        seen = file.metadata;
        return std::move(record).value();
      }
      file.error = record.error();
    }
    if (set_aside(path, file.metadata, *file.error, held, before_move)) {
      // A damaged file whose move failed stays: it is the file this process knows there.
      platform::FileMetadata now;
      if (!platform::file_metadata(path, now) && now == file.metadata) seen = file.metadata;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace detail

// "Failed to save {path}: {system error}": how every failed save of a data file is told.
Failure save_failure(const std::filesystem::path& path, const std::error_code& error);

// The record in `path`, or nothing: for an absent file (silently) and for a file that cannot
// be opened, read or parsed, which is reported in one line on the standard error stream and
// renamed to "{path}.corrupt-{unix seconds}". Only the file that was read is set aside: when
// another process saved a new one there meanwhile, that one is read instead (once). Never fails.
template <class T>
std::optional<T> load_json_or_backup(const std::filesystem::path& path) {
  SeenFile ignored;
  return detail::load_record<T>(path, ignored, nullptr, {});
}

// As above; `seen` is set to the file that was read, or to nothing when none was loaded;
// `held` is the file's lock when the caller holds it (else setting a file aside takes it).
template <class T>
std::optional<T> load_json_or_backup(const std::filesystem::path& path, SeenFile& seen, const DataFileLock* held) {
  return detail::load_record<T>(path, seen, held, {});
}

// Writes the record as two-space-indented JSON to a new temporary file beside `path`, flushes
// it to the device, renames it over `path` and flushes the folder, creating missing folders
// first. A file at `path` that failed to load and could not be set aside then is set aside
// now, under the name its report gave, before anything replaces it. Fails with "Failed to save
// {path}: {system error}"; the previous file then stays as it was. For a file saved again and
// again, `last_size` holds the size of its last save's text (0 for none), which the text is
// made in a buffer of, and is set to this save's; on success `seen` is the file written.
template <class T>
Status save_json_atomic(const std::filesystem::path& path, const T& record, std::size_t& last_size, SeenFile& seen) {
  // Made once in a buffer of about the right size and written from there, so a large file is
  // neither grown step by step nor copied in memory.
  json::Writer writer(json::Writer::Style::Pretty, last_size + last_size / 8 + 4096);
  json::Codec<T>::write(writer, record);
  last_size = writer.text().size();
  return detail::save_text_atomic(path, writer.text(), seen);
}

template <class T>
Status save_json_atomic(const std::filesystem::path& path, const T& record) {
  std::size_t no_earlier_save = 0;
  SeenFile ignored;
  return save_json_atomic(path, record, no_earlier_save, ignored);
}

}  // namespace ostrel::notes
