#pragma once
// Chapter lists found inside tags or raw file bytes: chapter comments, the Nero "chpl" box and
// ID3v2 "CHAP" frames. No reader fails: whatever cannot be read yields fewer chapters or none.
// Readers set titles and starts only; finalize_chapters numbers them and sets the ends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/byte_stream.h"
#include "metadata/chapter.h"

namespace ostrel::metadata {

// Most bytes scan_raw_chapters reads from the start of a file.
inline constexpr std::size_t RAW_SCAN_LIMIT = 16 * 1024 * 1024;
// Largest entry count parse_chpl accepts.
inline constexpr std::uint32_t MAX_CHPL_ENTRIES = 500;

// One free-form item of a tag: its field name as stored and its value when that is text.
struct TagItem {
  std::string key;
  std::optional<std::string> text;  // absent for binary and other non-text values
};

// Chapter comments among a tag's free-form items, in the tag's order: "CHAPTER<n>" holds a
// start time ("hh:mm:ss" or "mm:ss"), "CHAPTER<n>NAME" the title; names compare upper-cased.
// The first MAX_CHAPTERS in the order of their numbers; `cut`, when given, tells whether more
// followed.
std::vector<Chapter> read_comment_chapters(std::span<const TagItem> items, bool* cut = nullptr);

// A Nero chapter list: `bytes` starts with the type letters "chpl", then the box payload.
// Absent for a short header or an entry count of 0 or above MAX_CHPL_ENTRIES; entries that
// run past the data end the list early.
std::optional<std::vector<Chapter>> parse_chpl(std::span<const std::uint8_t> bytes);

// Where the words the raw scan looks for lie in its bytes, found in one pass over them while they
// are still in the processor's cache from their read.
struct RawWords {
  std::size_t chpl = std::string::npos;  // the first "chpl"
  std::vector<std::uint32_t> chap;        // every "CHAP" before `chap_until`, in order
  std::size_t chap_until = std::string::npos;  // where a list too long to keep stops
};
// RawWords of the whole buffer.
RawWords find_raw_words(std::span<const std::uint8_t> buffer);

// ID3v2 "CHAP" frames anywhere in the buffer, found by their byte pattern, the first
// MAX_CHAPTERS of them; `words`, when given, are the buffer's. `cut`, when given, tells
// whether more frames followed.
std::vector<Chapter> scan_id3_chap_frames(std::span<const std::uint8_t> buffer, const RawWords* words = nullptr,
                                          bool* cut = nullptr);

// The first "chpl" pattern in the buffer when it parses to chapters, else its "CHAP" frames.
std::vector<Chapter> scan_raw_buffer(std::span<const std::uint8_t> buffer, const RawWords* words = nullptr);

// scan_raw_buffer over the first RAW_SCAN_LIMIT bytes of the file at `path`; a line on the
// standard error stream when its chapters were cut at MAX_CHAPTERS.
std::vector<Chapter> scan_raw_chapters(const std::string& path);

// The line on the standard error stream that says the chapters of the file at `path` were cut.
void warn_chapters_cut(const std::string& path);
// The line on the standard error stream that says `count` chapters of the file at `path` were
// left out as they start after its end.
void warn_chapters_after_end(const std::string& path, std::size_t count);

// The bytes the raw scan parses: all of them in memory, or only the pieces a parse has reached,
// the others read again from the file when it reaches them.
class RawBytes {
 public:
  explicit RawBytes(std::span<const std::uint8_t> whole)
      : data_(whole.data()), size_(whole.size()), piece_(std::max<std::size_t>(whole.size(), 1)) {}
  RawBytes(std::unique_ptr<media::ByteStream> stream, std::size_t size, std::size_t piece);

  std::size_t size() const { return size_; }
  const std::uint8_t* data() const { return data_; }
  // Where the piece holding byte `at` ends.
  std::size_t piece_end(std::size_t at) const { return std::min(size_, (at / piece_ + 1) * piece_); }
  // True once bytes [from, to) (to at most size()) are in memory; false for good once a read fails.
  bool need(std::size_t from, std::size_t to);
  bool failed() const { return failed_; }
  // Copies the piece that starts at `at` in, as read by the search for words.
  void hold(std::size_t at, const std::uint8_t* bytes);

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::unique_ptr<media::ByteStream> stream_;  // none when every byte is in memory
  media::ReadBuffer buffer_;
  std::vector<bool> held_;
  bool failed_ = false;
};

// scan_raw_buffer over bytes that may be read as the parse goes; `words` are theirs. No chapters
// when a read fails. `cut` as for scan_id3_chap_frames.
std::vector<Chapter> scan_raw_bytes(RawBytes& bytes, const RawWords& words, bool* cut = nullptr);

// What scan_raw_chapters reads, through `opener` (the file itself when empty): exactly the first
// RAW_SCAN_LIMIT bytes of the file (all of a smaller one), searched for their words a piece at a
// time as they are read; nothing when they cannot be read (a file that shrank).
// `whole`: every byte is kept, in `bytes`, for a caller that hands them to another reader of
// the file. Otherwise only the pieces that hold words stay in memory: copying 16 MiB out of a
// long book took longer than all the rest of its reading.
struct RawScanBytes {
  std::shared_ptr<const media::KnownBytes> bytes;  // with `whole`
  std::unique_ptr<RawBytes> parse;                 // what scan_raw_bytes parses
  RawWords words;
};
inline constexpr std::size_t kRawScanPiece = 256 * 1024;
RawScanBytes read_raw_scan_bytes(const std::filesystem::path& file, const media::StreamOpener& opener, bool whole,
                                 std::size_t piece = kRawScanPiece);

}  // namespace ostrel::metadata
