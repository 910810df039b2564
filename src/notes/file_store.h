#pragma once
// The data files: every one is read whole and rewritten whole through a temporary file and a
// rename, so a crash or a power loss leaves either the old or the new content. Neither call
// locks: callers keep one path from being loaded or saved twice at once. Each save writes a
// temporary file of its own, so two processes saving one file never mix their writes; the
// later rename wins. A save also removes the temporary files that interrupted saves of its
// file left.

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

namespace detail {

// One read of a data file.
struct DataFile {
  // False when its metadata cannot be read (as a rule: it is absent); nothing else is set then.
  bool present = false;
  std::string text;
  // Why it could not be opened or read; `text` is empty then.
  std::optional<std::string> error;
  // The file that was read, or that could not be.
  platform::FileIdentity identity;
};
DataFile read_data_file(const std::filesystem::path& path);
// When `path` still holds the file `read`: reports it on the standard error stream, renames it
// to its backup name and answers true. When the rename fails, the file is remembered: the next
// save of its path sets it aside first. When another file has taken its place (another
// process saved it meanwhile), moves nothing and answers false.
bool set_aside(const std::filesystem::path& path, const platform::FileIdentity& read, std::string_view error);
// The file at `path` was read as a record: nothing there needs to be set aside any more.
void loaded(const std::filesystem::path& path);
Status save_text_atomic(const std::filesystem::path& path, std::string_view text);

// load_json_or_backup; `before_set_aside`, when given, runs after a read that failed and before
// the file is set aside, so a test can put another file in its place there.
template <class T>
std::optional<T> load_record(const std::filesystem::path& path, const std::function<void()>& before_set_aside) {
  // What took the place of a damaged file while it was read is loaded instead, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    DataFile file = read_data_file(path);
    if (!file.present) return std::nullopt;
    if (!file.error) {
      // The reader refuses invalid UTF-8 itself, with the same text a read would give.
      Result<T> record = json::from_text<T>(file.text);
      if (record) {
        loaded(path);
        return std::move(record).value();
      }
      file.error = record.error();
    }
    if (before_set_aside) before_set_aside();
    if (set_aside(path, file.identity, *file.error)) return std::nullopt;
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
  return detail::load_record<T>(path, {});
}

// Writes the record as two-space-indented JSON to a new temporary file beside `path`, flushes
// it to the device, renames it over `path` and flushes the folder, creating missing folders
// first. A file at `path` that failed to load and could not be set aside then is set aside
// now, under the name its report gave, before anything replaces it. Fails with "Failed to save
// {path}: {system error}"; the previous file then stays as it was. For a file saved again and
// again, `last_size` holds the size of its last save's text (0 for none), which the text is
// made in a buffer of, and is set to this save's.
template <class T>
Status save_json_atomic(const std::filesystem::path& path, const T& record, std::size_t& last_size) {
  // Made once in a buffer of about the right size and written from there, so a large file is
  // neither grown step by step nor copied in memory.
  json::Writer writer(json::Writer::Style::Pretty, last_size + last_size / 8 + 4096);
  json::Codec<T>::write(writer, record);
  last_size = writer.text().size();
  return detail::save_text_atomic(path, writer.text());
}

template <class T>
Status save_json_atomic(const std::filesystem::path& path, const T& record) {
  std::size_t no_earlier_save = 0;
  return save_json_atomic(path, record, no_earlier_save);
}

}  // namespace ostrel::notes
