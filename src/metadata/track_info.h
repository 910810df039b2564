#pragma once
// A book's track information: what the page shows in its list of open books and player header.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "json/writer.h"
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
// Stateless; opens the file anew for each stage and keeps nothing.
Result<TrackInfo> read_track_metadata(const std::string& path);

// {"id":..,"title":..,"start_time":..,"end_time":..}; a number that is not finite is null.
void serialize_chapter(const Chapter& chapter, json::Writer& out);

// The nine keys in declared order; absent values and numbers that are not finite are null.
void write_track_info(const TrackInfo& info, json::Writer& out);

// Standard Base64 with "=" padding.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

}  // namespace ostrel::metadata

// Written only: the page never sends these records.
template <>
struct ostrel::json::Codec<ostrel::metadata::Chapter> {
  static void write(Writer& w, const ostrel::metadata::Chapter& c) { ostrel::metadata::serialize_chapter(c, w); }
};

template <>
struct ostrel::json::Codec<ostrel::metadata::TrackInfo> {
  static void write(Writer& w, const ostrel::metadata::TrackInfo& t) { ostrel::metadata::write_track_info(t, w); }
};
