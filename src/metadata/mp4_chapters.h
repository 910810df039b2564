#pragma once
// Chapters of MP4 files (M4B, M4A): the chapter text track first, the Nero "chpl" box in the
// movie's user data second. Only the box structure is read; nothing is reported: every fault
// leads to the next source or to no chapters. The same movie box also gives the audio track's
// duration and channel count, which spares the decoder library's full sample index.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/chapter.h"

namespace ostrel::metadata {

using ByteView = std::span<const std::uint8_t>;
using FourCC = std::array<char, 4>;

// Largest movie-box payload loaded.
inline constexpr std::uint64_t MAX_MOOV_SIZE = 268'435'456;
// Largest sample total accepted from "stts" and sample count from "stsz".
inline constexpr std::uint64_t MAX_CHAPTER_SAMPLES = 100'000;
// Most bytes read of one title sample.
inline constexpr std::size_t MAX_TITLE_READ = 65'536;

struct Mp4Box {
  ByteView payload;  // a view into the split buffer
  FourCC box_type;
};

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

// Random access to the bytes of a file or a buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to out.size() bytes at `offset`: the count read (fewer only at the end), or
  // nothing when the source cannot be read there.
  virtual std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  ByteView bytes_;
};

// A file opened for one call; small reads at increasing offsets come from a read-ahead block.
// Absent when the file cannot be opened or its size read.
std::unique_ptr<ByteSource> open_file_source(const std::string& path);

// True when bytes 4 to 7 of the file are "ftyp".
bool is_mp4_file(const std::string& path);

// The chapter list, or absent when neither the chapter track nor "chpl" gives one.
std::optional<std::vector<Chapter>> read_mp4_chapters(const std::string& path);
std::optional<std::vector<Chapter>> read_mp4_chapters(ByteSource& source);
// The same from a movie box already loaded with read_movie_box; titles are read from `source`.
std::optional<std::vector<Chapter>> read_mp4_chapters(ByteSource& source, ByteView moov);

// The payload of the top-level "moov" box, or absent when there is none, it passes the file's
// end or it is larger than MAX_MOOV_SIZE.
std::optional<std::vector<std::uint8_t>> read_movie_box(ByteSource& source);

// True when a top-level box runs past the file's end: the file was cut off (an interrupted
// download).
bool mp4_cut_off(ByteSource& source);

struct Mp4AudioProperties {
  double duration_s = 0;  // always > 0
  std::uint16_t channels = 0;  // always > 0
};

// Duration and channel count of the first sound track (handler "soun") of a movie box payload:
// the media duration, shortened to its edit list's segments when it has one; the channels of an
// AAC track from its AudioSpecificConfig, of an ALAC track from its "alac" box, else the sample
// entry's channel count. Absent when the boxes give no positive duration or channel count.
std::optional<Mp4AudioProperties> read_mp4_audio_properties(ByteView moov);

// The boxes of a byte range in order; a box with a bad size ends the split, keeping the ones before.
std::vector<Mp4Box> parse_boxes(ByteView range);
// Payload of the first box of `type` in the range.
std::optional<ByteView> find_child_box(ByteView range, std::string_view type);
std::optional<Mp4Track> parse_trak(ByteView trak_payload);
std::vector<Mp4Track> collect_tracks(std::span<const Mp4Box> moov_children);
std::vector<std::uint32_t> read_chap_ids(ByteView chap_payload);

// Table readers: entry i at its fixed place; absent when any entry would pass the payload's end.
std::optional<std::vector<std::uint32_t>> read_stsz_sizes(ByteView payload, std::uint32_t count);
std::optional<std::vector<std::uint64_t>> read_stco_offsets(ByteView payload, std::uint32_t count);
std::optional<std::vector<std::uint64_t>> read_co64_offsets(ByteView payload, std::uint32_t count);
std::optional<std::vector<StscEntry>> read_stsc_entries(ByteView payload, std::uint32_t count);

}  // namespace ostrel::metadata
