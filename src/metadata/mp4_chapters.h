#pragma once
// Chapters of MP4 files (M4B, M4A): the chapter text track first, the Nero "chpl" box in the
// movie's user data second. Only the box structure is read; nothing is reported: every fault
// leads to the next source or to no chapters.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "metadata/chapter.h"
#include "metadata/mp4_boxes.h"

namespace ostrel::metadata {

// Largest sample total accepted from "stts" and sample count from "stsz"; only the first
// MAX_CHAPTERS samples become chapters.
inline constexpr std::uint64_t MAX_CHAPTER_SAMPLES = 100'000;
// Most bytes read of one title sample.
inline constexpr std::size_t MAX_TITLE_READ = 65'536;

struct Mp4Track {
  std::vector<std::uint32_t> chapter_track_ids;  // from "tref"/"chap"
  std::optional<ByteView> sample_table;           // "mdia"/"minf"/"stbl" payload
  std::uint32_t track_id = 0;
  FourCC handler_type{};  // "text" for a chapter text track
  std::uint32_t timescale = 0;  // ticks per second; 0 makes the track unusable
};

struct ChapterSample {
  std::uint64_t offset = 0;      // file offset of the sample's data
  std::uint64_t start_tick = 0;  // sum of the earlier samples' durations
  std::uint32_t size = 0;
  std::uint64_t duration_ticks = 0;
};

struct StscEntry {
  std::uint64_t first_chunk = 0;
  std::uint64_t samples_per_chunk = 0;
};

// The chapter list, or absent when neither the chapter track nor "chpl" gives one. A chapter
// track of more than MAX_CHAPTERS samples gives its first MAX_CHAPTERS; `cut`, when given, tells
// whether it was cut.
std::optional<std::vector<Chapter>> read_mp4_chapters(const std::string& path);
std::optional<std::vector<Chapter>> read_mp4_chapters(ByteSource& source, bool* cut = nullptr);
// The same from a movie box already loaded with read_movie_box; titles are read from `source`.
std::optional<std::vector<Chapter>> read_mp4_chapters(ByteSource& source, ByteView moov, bool* cut = nullptr);

std::optional<Mp4Track> parse_trak(ByteView trak_payload);
std::vector<Mp4Track> collect_tracks(std::span<const Mp4Box> moov_children);
std::vector<std::uint32_t> read_chap_ids(ByteView chap_payload);

// Table readers: entry i at its fixed place; absent when any entry would pass the payload's end.
std::optional<std::vector<std::uint32_t>> read_stsz_sizes(ByteView payload, std::uint32_t count);
std::optional<std::vector<std::uint64_t>> read_stco_offsets(ByteView payload, std::uint32_t count);
std::optional<std::vector<std::uint64_t>> read_co64_offsets(ByteView payload, std::uint32_t count);
std::optional<std::vector<StscEntry>> read_stsc_entries(ByteView payload, std::uint32_t count);

}  // namespace ostrel::metadata
