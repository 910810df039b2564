#include "metadata/track_scan.h"

#include <system_error>
#include <utility>

#include "metadata/mp4_chapters.h"

namespace ostrel::metadata {
namespace {

// Container types TagLib has no reader for; their title, artist and cover come from the
// container's own metadata through the decoder library.
bool container_tags_only(const std::string& ext) {
  return ext == "mka" || ext == "mkv" || ext == "webm" || ext == "caf";
}

// Reads a stream already open at offsets of its own, so that readers may take turns on one open
// file, each as if it had opened it.
class BorrowedStream final : public media::ByteStream {
 public:
  explicit BorrowedStream(media::ByteStream& book) : book_(book) {}
  std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    got = 0;
    if (std::error_code error = book_.seek(pos_)) return error;
    const std::error_code error = book_.read(buffer, capacity, got);
    pos_ += got;
    return error;
  }
  std::error_code seek(std::uint64_t offset) override {
    pos_ = offset;
    return {};
  }
  std::uint64_t size() const override { return book_.size(); }

 private:
  media::ByteStream& book_;
  std::uint64_t pos_ = 0;
};

// An opener for readers that take one: each open reads `book` again. For readers that read on
// one thread only.
media::StreamOpener lend(media::ByteStream& book) {
  return [&book](const std::filesystem::path&, std::unique_ptr<media::ByteStream>& out) {
    out = std::make_unique<BorrowedStream>(book);
    return std::error_code{};
  };
}

}  // namespace

TrackScan::TrackScan(std::string path, std::filesystem::path file, bool regular, media::StreamOpener opener,
                     media::FrameIndexCache* indexes)
    : path_(std::move(path)), file_(std::move(file)), regular_(regular), opener_(std::move(opener)), indexes_(indexes) {}

bool TrackScan::tags_from_probe() const { return container_tags_only(lower_extension(path_)); }

media::ByteStream* TrackScan::book() {
  return book_
      .get([&] {
        std::unique_ptr<media::ByteStream> stream;
        if (!regular_ || media::open_stream(opener_, file_, stream)) return std::unique_ptr<media::ByteStream>{};
        return stream;
      })
      .get();
}

const std::optional<TagSummary>& TrackScan::tags() {
  return tags_.get([&]() -> std::optional<TagSummary> {
    if (tags_from_probe()) {
      if (probe()) return probe()->container_tags;
      return std::nullopt;
    }
    if (media::ByteStream* const stream = book()) return read_tags(path_, *stream, frames_);
    return std::nullopt;
  });
}

const std::optional<TrackScan::Movie>& TrackScan::movie() {
  return movie_.get([&]() -> std::optional<Movie> {
    media::ByteStream* const stream = book();
    if (stream == nullptr || !is_mp4_file(*stream)) return std::nullopt;
    std::unique_ptr<ByteSource> source = stream_source(*stream);
    std::optional<std::vector<std::uint8_t>> moov = read_movie_box(*source);
    return Movie{std::move(source), std::move(moov)};
  });
}

const std::optional<TrackScan::MovieAudio>& TrackScan::movie_audio() {
  return movie_audio_.get([&]() -> std::optional<MovieAudio> {
    if (!movie() || !movie()->moov) return std::nullopt;
    const std::optional<Mp4AudioProperties> properties = read_mp4_audio_properties(*movie()->moov);
    if (!properties) return std::nullopt;
    return MovieAudio{*properties, mp4_cut_off(*movie()->source)};
  });
}

const std::optional<StreamProbe>& TrackScan::mp3_headers() {
  return mp3_headers_.get([&]() -> std::optional<StreamProbe> {
    if (tags_from_probe()) return std::nullopt;
    tags();  // which finds where the frames lie
    if (!frames_.layout || book() == nullptr) return std::nullopt;
    return probe_mp3_without_library(path_, *frames_.layout, lend(*book()), indexes_);
  });
}

const std::optional<StreamProbe>& TrackScan::probe() {
  return probe_.get([&] {
    media::StreamOpener probe_opener = opener_;
    const std::optional<media::MpegLayout>* named_frames = nullptr;
    // The tags of these come from the probe itself, which cannot wait for them.
    if (!tags_from_probe()) {
      tags();  // the frames they find are not read again
      named_frames = frames_.known();
      if (std::shared_ptr<const media::KnownBytes> known = raw_scan().bytes) {
        probe_opener = [known = std::move(known), this](const std::filesystem::path& at,
                                                         std::unique_ptr<media::ByteStream>& out) {
          std::unique_ptr<media::ByteStream> rest;
          if (std::error_code error = media::open_stream(opener_, at, rest)) return error;
          out = media::with_known_prefix(known, std::move(rest));
          return std::error_code{};
        };
      }
    }
    return probe_stream_properties(path_, probe_opener, named_frames, indexes_);
  });
}

const std::vector<Chapter>& TrackScan::comment_chapters() {
  return comment_chapters_.get([&] {
    if (!tags()) return std::vector<Chapter>{};
    bool cut = false;
    std::vector<Chapter> found = read_comment_chapters(tags()->items, &cut);
    if (cut) warn_chapters_cut(path_);
    return found;
  });
}

bool TrackScan::properties_need_probe() {
  if (movie_audio()) return movie_audio()->cut_off;
  return !mp3_headers();
}

bool TrackScan::raw_scan_runs() { return regular_ && comment_chapters().empty() && !movie(); }

RawScanBytes& TrackScan::raw_scan() {
  return raw_scan_.get([&] {
    if (!raw_scan_runs() || book() == nullptr) return RawScanBytes{};
    // Not for a file whose tags cannot be read, most often one of no audio (a download of
    // zeros): the probe gives up on it sooner than the scan has read its 16 MiB.
    const bool probe_reads_next = !tags_from_probe() && tags() && properties_need_probe();
    return read_raw_scan_bytes(file_, lend(*book()), probe_reads_next);
  });
}

const AudioProperties& TrackScan::properties() {
  return properties_.get([&]() -> AudioProperties {
    if (const std::optional<MovieAudio>& mp4 = movie_audio()) {
      if (mp4->cut_off && probe() && probe()->duration_s) return {probe()->duration_s, mp4->properties.channels};
      return {mp4->properties.duration_s, mp4->properties.channels};
    }
    if (const std::optional<StreamProbe>& mp3 = mp3_headers()) return {mp3->duration_s, mp3->channels};
    if (probe()) return {probe()->duration_s, probe()->channels};
    return {};
  });
}

const std::vector<Chapter>& TrackScan::chapters() {
  return chapters_.get([&]() -> std::vector<Chapter> {
    if (!comment_chapters().empty()) return comment_chapters();
    if (!regular_) return {};
    if (const std::optional<Movie>& mp4 = movie()) {
      if (!mp4->moov) return {};
      bool cut = false;
      std::vector<Chapter> found = read_mp4_chapters(*mp4->source, *mp4->moov, &cut).value_or(std::vector<Chapter>{});
      if (cut) warn_chapters_cut(path_);
      return found;
    }
    RawScanBytes& raw = raw_scan();
    if (!raw.parse) return {};
    bool cut = false;
    std::vector<Chapter> found = scan_raw_bytes(*raw.parse, raw.words, &cut);
    if (cut) warn_chapters_cut(path_);
    return found;
  });
}

}  // namespace ostrel::metadata
