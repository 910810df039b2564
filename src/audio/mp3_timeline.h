#pragma once
// A raw MP3 file has no timestamps, and its reader's seeks estimate where a time lies: its seeks
// go by an exact index of its frames instead, made at the first seek and shared while the file
// stays the same, and the packets read after such a seek are labelled by a clock of their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "media/byte_stream.h"
#include "media/frame_index_cache.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace ostrel::media {
class Mp3FrameIndex;
}

namespace ostrel::audio {

class Mp3Timeline {
 public:
  // The MP3 file at `path`, read by `format` and its bytes through `opener`; its index comes from
  // `indexes` or is made there. Where the frames end, when a walk has found it (the scan's, an
  // earlier seek's), the reader stops there instead of searching what follows (a preallocated tail
  // of zeros) for more frames.
  Mp3Timeline(std::string path, media::StreamOpener opener, AVFormatContext* format,
              std::shared_ptr<media::FrameIndexCache> indexes);
  // The same file on the same container, its bytes now through `opener`: the index is kept.
  void reopened(media::StreamOpener opener) { opener_ = std::move(opener); }

  bool has_index() const { return index_ != nullptr; }
  // Moves the reader of `format` to the frame at or before `from` (a timestamp of stream `track`)
  // by the frame index, made here at the first seek; with `label`, the packets read from there are
  // labelled from that frame's time on. False without an index or when the seek fails.
  bool seek(AVFormatContext* format, int track, std::int64_t from, bool label);
  // Whether packets are being labelled: after a seek with `label`, until stop_labelling.
  bool labelling() const { return clock_.has_value(); }
  void stop_labelling() { clock_.reset(); }
  // Labels a packet of `stream` read after the seek with its place on the timeline of a decode
  // from the start.
  void label_packet(AVPacket& packet, const AVStream* stream);

 private:
  std::string path_;
  media::StreamOpener opener_;
  // Held, as the audio thread may still seek while the program ends.
  std::shared_ptr<media::FrameIndexCache> indexes_;
  std::shared_ptr<const media::Mp3FrameIndex> index_;
  std::optional<std::int64_t> clock_;  // the next packet's label, in ticks
};

}  // namespace ostrel::audio
