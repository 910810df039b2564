#pragma once
// The records of a book's notes as they cross the command interface and live in the notes and
// corrections files. Field order is the JSON key order and the array form's order: written to
// disk and to the pages, keep it.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace ostrel::notes {

// The tag every corrections file and notes file carries, and the version this program writes.
inline constexpr std::string_view kCorrectionsFormat = "ostrel-corrections";
inline constexpr std::uint32_t kCorrectionsVersion = 1;

// One correction or comment; the page makes every field, including the id.
struct Note {
  std::string id;
  std::string track_path;  // rewritten by the store to the path of the current call
  std::string page;
  std::string line;
  double timestamp = 0;        // seconds from the start of the book
  std::string formatted_time;  // "hh:mm:ss" as the page made it, never recomputed
  std::string text;
  std::uint64_t created_at = 0;  // milliseconds since 1970
  bool operator==(const Note&) const = default;
};

// The editable part of a note; only ever read.
struct NoteUpdate {
  std::string page;
  std::string line;
  std::string text;
  double timestamp = 0;
  std::string formatted_time;
  bool operator==(const NoteUpdate&) const = default;
};

// A book as known by its content: see compute_fingerprint.
struct BookIdentity {
  std::string fingerprint;  // 32 lower-case hexadecimal characters
  std::string file_name;    // last component of the path, "" when it has none
  std::uint64_t file_size = 0;
  std::string last_known_path;  // "" in a shared corrections file
  bool operator==(const BookIdentity&) const = default;
};

// A per-book notes file and a shared corrections file alike.
struct CorrectionsFile {
  std::string format;
  std::uint32_t version = 0;
  BookIdentity book;
  std::vector<Note> notes;  // ascending timestamp as the store writes them
  bool operator==(const CorrectionsFile&) const = default;
};

struct ImportPreview {
  std::string source_file_name;
  bool same_book = false;
  std::uint64_t total = 0;
  std::uint64_t new_count = 0;
  bool operator==(const ImportPreview&) const = default;
};

struct ImportResult {
  std::uint64_t added = 0;
  std::uint64_t skipped = 0;
  bool operator==(const ImportResult&) const = default;
};

enum class ExportFormat { json, tsv, table };

}  // namespace ostrel::notes

namespace ostrel::json {

template <>
struct Codec<notes::Note> : RecordCodec<notes::Note> {
  static constexpr std::string_view kName = "Note";
  static const auto& fields() {
    using notes::Note;
    static const auto f = std::make_tuple(
        required("id", &Note::id), required("track_path", &Note::track_path), defaulted("page", &Note::page, ""),
        defaulted("line", &Note::line, ""), required("timestamp", &Note::timestamp),
        required("formatted_time", &Note::formatted_time), required("text", &Note::text),
        required("created_at", &Note::created_at));
    return f;
  }
};

template <>
struct Codec<notes::NoteUpdate> : RecordCodec<notes::NoteUpdate> {
  static constexpr std::string_view kName = "NoteUpdate";
  static const auto& fields() {
    using notes::NoteUpdate;
    static const auto f = std::make_tuple(
        defaulted("page", &NoteUpdate::page, ""), defaulted("line", &NoteUpdate::line, ""),
        required("text", &NoteUpdate::text), required("timestamp", &NoteUpdate::timestamp),
        required("formatted_time", &NoteUpdate::formatted_time));
    return f;
  }
};

template <>
struct Codec<notes::BookIdentity> : RecordCodec<notes::BookIdentity> {
  static constexpr std::string_view kName = "BookIdentity";
  static const auto& fields() {
    using notes::BookIdentity;
    static const auto f = std::make_tuple(
        required("fingerprint", &BookIdentity::fingerprint), required("file_name", &BookIdentity::file_name),
        required("file_size", &BookIdentity::file_size),
        defaulted("last_known_path", &BookIdentity::last_known_path, ""));
    return f;
  }
};

template <>
struct Codec<notes::CorrectionsFile> : RecordCodec<notes::CorrectionsFile> {
  static constexpr std::string_view kName = "CorrectionsFile";
  static const auto& fields() {
    using notes::CorrectionsFile;
    static const auto f = std::make_tuple(
        required("format", &CorrectionsFile::format), required("version", &CorrectionsFile::version),
        required("book", &CorrectionsFile::book),
        defaulted("notes", &CorrectionsFile::notes, std::vector<notes::Note>{}));
    return f;
  }
};

// Answers only: written, never read.
template <>
struct Codec<notes::ImportPreview> : RecordCodec<notes::ImportPreview> {
  static constexpr std::string_view kName = "ImportPreview";
  static const auto& fields() {
    using notes::ImportPreview;
    static const auto f = std::make_tuple(
        required("source_file_name", &ImportPreview::source_file_name),
        required("same_book", &ImportPreview::same_book), required("total", &ImportPreview::total),
        required("new_count", &ImportPreview::new_count));
    return f;
  }
};

template <>
struct Codec<notes::ImportResult> : RecordCodec<notes::ImportResult> {
  static constexpr std::string_view kName = "ImportResult";
  static const auto& fields() {
    using notes::ImportResult;
    static const auto f =
        std::make_tuple(required("added", &ImportResult::added), required("skipped", &ImportResult::skipped));
    return f;
  }
};

// A variant name: "json", "tsv" or "table" as a string, or an object with that one key and a
// null value. Only ever read.
template <>
struct Codec<notes::ExportFormat> {
  static constexpr std::string_view kExpected = "string or map";
  static ReadStatus read(const Value& v, notes::ExportFormat& out);
};

}  // namespace ostrel::json
