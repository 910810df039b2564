/*
 * Builds the TrackInfo for one path. The path must exist. It is then named, and a TrackScan is
 * asked for tags, audio properties and chapters. Missing values get fallbacks: duration 0, two
 * channels, and the file name's stem as the title. Chapters that start after the end are dropped
 * before the rest are finalized. The file also provides the Base64 for the cover's data URL, and
 * JSON writers that hand each record to its codec.
 */
#include "metadata/track_info.h"

#include "base/utf8.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

#include "json/value.h"
#include "metadata/chapter_readers.h"
#include "metadata/text.h"
#include "metadata/track_scan.h"
#include "platform/platform.h"

namespace ostrel::metadata {
namespace {

// The last component of the path, ignoring trailing separators and "." components; absent for
// a root, a "..", an empty path or a name that is not valid UTF-8.
std::optional<std::string> last_component(const std::string& path) {
  std::optional<std::filesystem::path> last;
  const std::filesystem::path p(path);
  // "a/b/" and "a/b/." both yield "b", since empty and "." elements are skipped.
  for (const std::filesystem::path& part : p) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  // For "/" the only element is the root directory itself, so no name is given.
  if (!last || *last == ".." || *last == p.root_path() || *last == p.root_directory() || *last == p.root_name()) {
    return std::nullopt;
  }
  std::string name = last->string();
  if (!utf8::is_valid(name)) return std::nullopt;
  return name;
}

}  // namespace

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  // Whole groups of three per call keep each call's length within an int.
  constexpr std::size_t kChunk = 3 * 1024 * 1024;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    // The extra byte holds the NUL that EVP_EncodeBlock writes; the returned count excludes it.
    std::string part((n + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(part.data()), bytes.data() + at, static_cast<int>(n));
    part.resize(static_cast<std::size_t>(written));
    out += part;
  }
  return out;
}

Result<TrackInfo> read_track_metadata(const std::string& path) { return read_track_metadata(path, {}); }

Result<TrackInfo> read_track_metadata(const std::string& path, const media::StreamOpener& opener,
                                      media::FrameIndexCache* indexes) {
  // The readers below take the text as it is: refused here, a text holding a NUL never reaches them.
  std::filesystem::path file;
  const auto missing = [&] { return fail("File does not exist: " + platform::display_path_text(path)); };
  // A text that cannot become a path is reported as missing, the same as an absent file.
  if (platform::path_from_utf8(path, file)) return missing();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return missing();

  TrackInfo info;
  info.file_path = path;
  const std::optional<std::string> name = last_component(path);
  info.filename = name.value_or("Unknown");

  // Whether the file is regular goes to the scan, which does not open a non-regular file.
  TrackScan scan(path, file, std::filesystem::is_regular_file(status), opener, indexes);
  if (const std::optional<TagSummary>& tags = scan.tags()) {
    if (tags->cover) info.artwork_data_url = "data:" + tags->cover->mime_type + ";base64," + base64_encode(tags->cover->data);
    info.title = tags->title;
    info.artist = tags->artist;
  }
  const AudioProperties& properties = scan.properties();
  info.duration = properties.duration_s.value_or(0.0);
  info.channels = properties.channels.value_or(2);
  // A title of only white space counts as none: with "  " and the name "Dune.m4b", the title
  // becomes "Dune".
  if (!info.title || trim_white_space(*info.title).empty()) {
    info.title.reset();
    if (name) {
      const std::string stem = std::filesystem::path(*name).stem().string();
      if (!stem.empty()) info.title = stem;
    }
  }
  info.chapters = scan.chapters();
  if (const std::size_t dropped = drop_chapters_after_end(info.chapters, info.duration)) warn_chapters_after_end(path, dropped);
  finalize_chapters(info.chapters, info.duration);
  return info;
}

void serialize_chapter(const Chapter& chapter, json::Writer& out) { json::Codec<Chapter>::write(out, chapter); }

void write_track_info(const TrackInfo& info, json::Writer& out) { json::Codec<TrackInfo>::write(out, info); }

}  // namespace ostrel::metadata
