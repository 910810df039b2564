#pragma once
// The data files: every one is read whole and rewritten whole through a temporary file and a
// rename, so a crash or a power loss leaves either the old or the new content. Neither call
// locks: callers keep one path from being loaded or saved twice at once. Each save writes a
// temporary file of its own, so two processes saving one file never mix their writes; the
// later rename wins.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "json/record.h"

namespace ostrel::notes {

namespace detail {

// The file's text, or nothing when its metadata cannot be read (as a rule: absent) or when it
// could not be opened or read, in which case it has been set aside.
std::optional<std::string> read_data_file(const std::filesystem::path& path);
// Reports the file on the standard error stream and renames it to its backup name. When the
// rename fails, the file is remembered: the next save of its path sets it aside first.
void set_aside(const std::filesystem::path& path, std::string_view error);
// The file at `path` was read as a record: nothing there needs to be set aside any more.
void loaded(const std::filesystem::path& path);
Status save_text_atomic(const std::filesystem::path& path, std::string_view text);

}  // namespace detail

// The record in `path`, or nothing: for an absent file (silently) and for a file that cannot
// be opened, read or parsed, which is reported in one line on the standard error stream and
// renamed to "{path}.corrupt-{unix seconds}". Never fails.
template <class T>
std::optional<T> load_json_or_backup(const std::filesystem::path& path) {
  std::optional<std::string> text = detail::read_data_file(path);
  if (!text) return std::nullopt;
  // The reader refuses invalid UTF-8 itself, with the same text a read would give.
  Result<T> record = json::from_text<T>(*text);
  if (!record) {
    detail::set_aside(path, record.error());
    return std::nullopt;
  }
  detail::loaded(path);
  return std::move(record).value();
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
