#pragma once
// A book's track information: what the page shows in its list of open books and player header.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "json/writer.h"
#include "media/byte_stream.h"
#include "media/frame_index_cache.h"
#include "metadata/chapter.h"

namespace ostrel::metadata {

// Field order is the JSON key order.
struct TrackInfo {
  std::string file_path;  // exactly as the caller passed it
  std::string filename;   // last path component, or "Unknown"
  std::optional<std::string> title;
  std::optional<std::string> artist;
  double duration = 0;  // seconds; 0 when unknown
  std::optional<double> last_position;  // seconds; left absent here, filled by the caller
  std::vector<Chapter> chapters;        // sorted, tiling the book
  std::optional<std::string> artwork_data_url;  // "data:{mime};base64,{data}"
  std::uint16_t channels = 2;
};

// Reads tags, cover, chapters, duration and channels of the file at `path`. The one failure:
// "File does not exist: {path}". A file whose tags cannot be read still gives a TrackInfo.
// Opens the file once for its own readers (TagLib and the decoder library's probe open it again:
// metadata/track_scan.h) and keeps nothing; with `indexes`, the frame index of an MP3 whose length
// it walked is kept there (media/frame_index_cache.h), so that seeks in the book do not walk it again.
Result<TrackInfo> read_track_metadata(const std::string& path);
// As above; every read of the file but TagLib's goes through `opener`, so a test or a benchmark
// can count or slow them.
Result<TrackInfo> read_track_metadata(const std::string& path, const media::StreamOpener& opener,
                                      media::FrameIndexCache* indexes = nullptr);

// {"id":..,"title":..,"start_time":..,"end_time":..}; a number that is not finite is null.
void serialize_chapter(const Chapter& chapter, json::Writer& out);

// The nine keys in declared order; absent values and numbers that are not finite are null.
void write_track_info(const TrackInfo& info, json::Writer& out);

// Standard Base64 with "=" padding.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

}  // namespace ostrel::metadata

// The JSON forms, field by field in declared order (the page never sends these records).
template <>
struct ostrel::json::Codec<ostrel::metadata::Chapter> : ostrel::json::RecordCodec<ostrel::metadata::Chapter> {
  using C = ostrel::metadata::Chapter;
  static constexpr std::string_view kName = "Chapter";
  static const auto& fields() {
    static const auto f = std::make_tuple(required("id", &C::id), required("title", &C::title),
                                          required("start_time", &C::start_time), required("end_time", &C::end_time));
    return f;
  }
};

template <>
struct ostrel::json::Codec<ostrel::metadata::TrackInfo> : ostrel::json::RecordCodec<ostrel::metadata::TrackInfo> {
  using T = ostrel::metadata::TrackInfo;
  static constexpr std::string_view kName = "TrackInfo";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        required("file_path", &T::file_path), required("filename", &T::filename), required("title", &T::title),
        required("artist", &T::artist), required("duration", &T::duration),
        required("last_position", &T::last_position), required("chapters", &T::chapters),
        required("artwork_data_url", &T::artwork_data_url), required("channels", &T::channels));
    return f;
  }
};
