#pragma once
// Chapter lists found inside tags or raw file bytes: chapter comments, the Nero "chpl" box and
// ID3v2 "CHAP" frames. No reader fails: whatever cannot be read yields fewer chapters or none.
// Readers set titles and starts only; finalize_chapters numbers them and sets the ends.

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
std::vector<Chapter> read_comment_chapters(std::span<const TagItem> items);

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

// ID3v2 "CHAP" frames anywhere in the buffer, found by their byte pattern; `words`, when given,
// are the buffer's.
std::vector<Chapter> scan_id3_chap_frames(std::span<const std::uint8_t> buffer, const RawWords* words = nullptr);

// The first "chpl" pattern in the buffer when it parses to chapters, else its "CHAP" frames.
std::vector<Chapter> scan_raw_buffer(std::span<const std::uint8_t> buffer, const RawWords* words = nullptr);

// scan_raw_buffer over the first RAW_SCAN_LIMIT bytes of the file at `path`.
std::vector<Chapter> scan_raw_chapters(const std::string& path);
// What scan_raw_chapters reads, through `opener` (the file itself when empty): exactly the first
// RAW_SCAN_LIMIT bytes of the file (all of a smaller one), and their words; no bytes when they
// cannot be read (a file that shrank). Kept by a caller that hands the same bytes to another
// reader of the file.
struct RawScanBytes {
  std::shared_ptr<const media::KnownBytes> bytes;
  RawWords words;
};
RawScanBytes read_raw_scan_bytes(const std::filesystem::path& file, const media::StreamOpener& opener = {});

}  // namespace ostrel::metadata
