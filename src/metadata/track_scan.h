#pragma once
// The stages of reading one book's track information, for read_track_metadata: the tags, an MP4
// file's movie box, the decoder library's probe, the raw scan of the first bytes for chapters, and
// the duration and channels. Each stage runs at most once, when something first asks for it, and
// what it found is kept for the others, so neither the answers nor the bytes read depend on the
// order in which they are asked for.
//
// The book is opened once, through the opener, for the metadata readers' own reads (the MP4
// boxes, the checks before TagLib's read, the raw scan, the MP3 header check). TagLib opens it by
// its path; the decoder library's probe opens it through the opener, as its frame walk reads two
// halves of the file at once, each through a stream of its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/byte_stream.h"
#include "media/frame_index_cache.h"
#include "metadata/chapter.h"
#include "metadata/chapter_readers.h"
#include "metadata/mp4_audio_properties.h"
#include "metadata/mp4_boxes.h"
#include "metadata/probe.h"
#include "metadata/tag_reader.h"

namespace ostrel::metadata {

// A value made on first use and kept.
template <class T>
class Once {
 public:
  template <class Make>
  T& get(Make&& make) {
    if (!value_) value_.emplace(make());
    return *value_;
  }

 private:
  std::optional<T> value_;
};

// Duration and channels of a book, each absent when nothing tells it.
struct AudioProperties {
  std::optional<double> duration_s;
  std::optional<std::uint16_t> channels;
};

class TrackScan {
 public:
  // `path` exists and names `file`. Only a regular file is opened for the tags and chapters: a
  // FIFO or a device would block the caller, and a folder holds neither. `opener` and `indexes`
  // as for read_track_metadata.
  TrackScan(std::string path, std::filesystem::path file, bool regular, media::StreamOpener opener,
            media::FrameIndexCache* indexes = nullptr);
  TrackScan(const TrackScan&) = delete;
  TrackScan& operator=(const TrackScan&) = delete;

  // From the decoder library for containers TagLib has no reader for, else from TagLib; none
  // when the file cannot be read as its type.
  const std::optional<TagSummary>& tags();
  // The library that plays the file knows its length and channels (TagLib reports two channels
  // for mono AAC in MP4). An MP4 file's movie box says the same without the library's sample
  // index, which takes most of a second for a long book, and an MP3 whose first frame is an info
  // frame that fits it tells them itself; the library is the fallback.
  const AudioProperties& properties();
  // As found, not yet finalized: the tags' chapter comments, else an MP4 file's chapter track or
  // "chpl" box, else what the raw scan of another file's first bytes finds.
  const std::vector<Chapter>& chapters();

 private:
  // An MP4 file's source and movie box, loaded once for its properties and its chapters.
  struct Movie {
    std::unique_ptr<ByteSource> source;
    std::optional<std::vector<std::uint8_t>> moov;
  };
  struct MovieAudio {
    Mp4AudioProperties properties;
    bool cut_off = false;  // the file ends before its samples do: only the library measures it
  };

  bool tags_from_probe() const;
  media::ByteStream* book();
  const std::optional<Movie>& movie();
  const std::optional<MovieAudio>& movie_audio();
  const std::optional<StreamProbe>& mp3_headers();
  const std::optional<StreamProbe>& probe();
  const std::vector<Chapter>& comment_chapters();
  bool properties_need_probe();
  bool raw_scan_runs();
  // `bytes` kept when the probe is to read the file after the scan: it reads them from memory,
  // so a book is read about once in all.
  RawScanBytes& raw_scan();

  const std::string path_;
  const std::filesystem::path file_;
  const bool regular_;
  const media::StreamOpener opener_;
  media::FrameIndexCache* const indexes_;

  // Before everything that reads through it.
  Once<std::unique_ptr<media::ByteStream>> book_;
  Once<std::optional<TagSummary>> tags_;
  MpegFrames frames_;  // set with the tags
  Once<std::optional<Movie>> movie_;
  Once<std::optional<MovieAudio>> movie_audio_;
  Once<std::optional<StreamProbe>> mp3_headers_;
  Once<std::optional<StreamProbe>> probe_;
  Once<std::vector<Chapter>> comment_chapters_;
  Once<RawScanBytes> raw_scan_;
  Once<AudioProperties> properties_;
  Once<std::vector<Chapter>> chapters_;
};

}  // namespace ostrel::metadata
