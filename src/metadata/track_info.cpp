#include "metadata/track_info.h"

#include "base/utf8.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

#include "json/value.h"
#include "media/byte_stream.h"
#include "metadata/chapter_readers.h"
#include "metadata/mp4_chapters.h"
#include "metadata/probe.h"
#include "metadata/tag_reader.h"
#include "metadata/text.h"
#include "platform/platform.h"

namespace ostrel::metadata {
namespace {

// The last component of the path, ignoring trailing separators and "." components; absent for
// a root, a "..", an empty path or a name that is not valid UTF-8.
std::optional<std::string> last_component(const std::string& path) {
  std::optional<std::filesystem::path> last;
  const std::filesystem::path p(path);
  for (const std::filesystem::path& part : p) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (!last || *last == ".." || *last == p.root_path() || *last == p.root_directory() || *last == p.root_name()) {
    return std::nullopt;
  }
  std::string name = last->string();
  if (!utf8::is_valid(name)) return std::nullopt;
  return name;
}

// Container types TagLib has no reader for; their title, artist and cover come from the
// container's own metadata through the decoder library.
bool container_tags_only(const std::string& ext) {
  return ext == "mka" || ext == "mkv" || ext == "webm" || ext == "caf";
}

}  // namespace

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  // Whole groups of three per call keep each call's length within an int.
  constexpr std::size_t kChunk = 3 * 1024 * 1024;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    std::string part((n + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(part.data()), bytes.data() + at, static_cast<int>(n));
    part.resize(static_cast<std::size_t>(written));
    out += part;
  }
  return out;
}

Result<TrackInfo> read_track_metadata(const std::string& path) { return read_track_metadata(path, {}); }

Result<TrackInfo> read_track_metadata(const std::string& path, const media::StreamOpener& opener) {
  // The readers below take the text as it is: refused here, a text holding a NUL never reaches them.
  std::filesystem::path file;
  const auto missing = [&] { return fail("File does not exist: " + platform::display_path_text(path)); };
  if (platform::path_from_utf8(path, file)) return missing();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return missing();

  TrackInfo info;
  info.file_path = path;
  const std::optional<std::string> name = last_component(path);
  info.filename = name.value_or("Unknown");

  // Only regular files are read: opening a FIFO or a device would block the caller forever, and
  // a folder holds no tags or chapters.
  const bool regular = std::filesystem::is_regular_file(status);

  // An MP4 file's movie box, loaded once for its properties and its chapters.
  struct Movie {
    std::unique_ptr<ByteSource> source;
    std::optional<std::vector<std::uint8_t>> moov;
  };
  std::optional<std::optional<Movie>> movie_cache;
  auto movie = [&]() -> std::optional<Movie>& {
    if (!movie_cache) {
      movie_cache.emplace();
      if (regular && is_mp4_file(path)) {
        if (std::unique_ptr<ByteSource> source = open_file_source(path)) {
          std::optional<std::vector<std::uint8_t>> moov = read_movie_box(*source);
          *movie_cache = Movie{std::move(source), std::move(moov)};
        } else {
          *movie_cache = Movie{};
        }
      }
    }
    return *movie_cache;
  };

  // The decoder library's probe, opened once and only when needed.
  std::optional<std::optional<StreamProbe>> probe_cache;
  // The frames of a raw MPEG or ADTS file as the tag reader found them, so the probe does not
  // read the file's layout again.
  std::optional<std::optional<media::MpegLayout>> frames;
  // The bytes the raw chapter scan searches, read once when it is to run: the probe (an MP3's
  // frame walk) then reads them from memory, so a book is read about once in all.
  std::vector<Chapter> chapters;
  bool tags_read = false;
  std::optional<RawScanBytes> raw_cache;
  // `whole`: keep every byte for the probe, which reads the file next; the chapters alone need
  // few of them.
  auto raw_scan = [&](bool whole) -> RawScanBytes& {
    if (!raw_cache) raw_cache = read_raw_scan_bytes(file, opener, whole);
    return *raw_cache;
  };
  // The raw scan is to run for the chapters: known once the tags are read.
  auto raw_scan_runs = [&] { return tags_read && chapters.empty() && regular && !movie(); };
  auto probe = [&]() -> const std::optional<StreamProbe>& {
    if (!probe_cache) {
      media::StreamOpener probe_opener = opener;
      if (raw_scan_runs()) {
        if (const std::shared_ptr<const media::KnownBytes> known = raw_scan(true).bytes) {
          probe_opener = [known, &opener](const std::filesystem::path& at, std::unique_ptr<media::ByteStream>& out) {
            std::unique_ptr<media::ByteStream> rest;
            if (std::error_code error = media::open_stream(opener, at, rest)) return error;
            out = media::with_known_prefix(known, std::move(rest));
            return std::error_code{};
          };
        }
      }
      probe_cache = probe_stream_properties(path, probe_opener, frames ? &*frames : nullptr);
    }
    return *probe_cache;
  };

  // Properties: the library that plays the file knows its length and channels (TagLib reports two
  // channels for mono AAC in MP4). An MP4 file's movie box says the same without the library's
  // sample index, which takes most of a second for a long book; the library is the fallback.
  struct Properties {
    std::optional<double> duration_s;
    std::optional<std::uint16_t> channels;
  };
  auto properties = [&]() -> Properties {
    if (movie() && movie()->moov) {
      if (const std::optional<Mp4AudioProperties> mp4 = read_mp4_audio_properties(*movie()->moov)) {
        // A file cut off before its samples end (an interrupted download) plays only the
        // samples it holds, which the library's index measures.
        if (mp4_cut_off(*movie()->source) && probe() && probe()->duration_s) {
          return {probe()->duration_s, mp4->channels};
        }
        return {mp4->duration_s, mp4->channels};
      }
    }
    // An MP3 whose first frame is an info frame that fits it tells its length and channels itself.
    if (frames && *frames) {
      if (const std::optional<StreamProbe> mp3 = probe_mp3_without_library(path, **frames, opener)) {
        return {mp3->duration_s, mp3->channels};
      }
    }
    if (probe()) return {probe()->duration_s, probe()->channels};
    return {};
  };

  const std::string ext = lower_extension(path);
  std::optional<TagSummary> tags;
  if (container_tags_only(ext)) {
    if (probe()) tags = probe()->container_tags;
  } else if (regular) {
    tags = read_tags(path, frames);
  }

  if (tags) {
    if (tags->cover) info.artwork_data_url = "data:" + tags->cover->mime_type + ";base64," + base64_encode(tags->cover->data);
    info.title = tags->title;
    info.artist = tags->artist;
    chapters = read_comment_chapters(tags->items);
    tags_read = true;
    const Properties p = properties();
    info.duration = p.duration_s.value_or(0.0);
    info.channels = p.channels.value_or(2);
  }

  if (chapters.empty() && regular) {
    if (movie()) {
      if (movie()->moov) {
        if (std::optional<std::vector<Chapter>> mp4 = read_mp4_chapters(*movie()->source, *movie()->moov)) {
          chapters = std::move(*mp4);
        }
      }
    } else if (RawScanBytes& raw = raw_scan(false); raw.parse) {
      bool cut = false;
      chapters = scan_raw_bytes(*raw.parse, raw.words, &cut);
      if (cut) warn_chapters_cut(path);
    }
  }

  if (info.duration <= 0) {
    const Properties p = properties();
    if (p.channels) info.channels = *p.channels;
    if (p.duration_s) info.duration = *p.duration_s;
  }

  if (!info.title || trim_white_space(*info.title).empty()) {
    info.title.reset();
    if (name) {
      const std::string stem = std::filesystem::path(*name).stem().string();
      if (!stem.empty()) info.title = stem;
    }
  }

  finalize_chapters(chapters, info.duration);
  info.chapters = std::move(chapters);
  return info;
}

void serialize_chapter(const Chapter& chapter, json::Writer& out) { json::Codec<Chapter>::write(out, chapter); }

void write_track_info(const TrackInfo& info, json::Writer& out) { json::Codec<TrackInfo>::write(out, info); }

}  // namespace ostrel::metadata
