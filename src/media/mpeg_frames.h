#pragma once
// The frames of an MP3 or ADTS (raw AAC) file, from their headers alone. Neither format records
// where its frames lie or how long the whole is, except for an MP3's optional first frame
// (Xing/Info or VBRI), which a joined or cut file contradicts; a walk over the frame headers is
// the one sure answer. The playback engine seeks by it, the metadata reader measures by it.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "media/byte_stream.h"

namespace ostrel::media {

enum class FrameFormat { Mp3, Adts };

// Times in ticks of 1/14,112,000 s: every MPEG audio sample rate divides it, so the start of
// every MP3 frame is a whole number of ticks. It is also the MP3 reader's own time base.
inline constexpr std::int64_t kMpegTicksPerSecond = 14112000;

struct FrameHeader {
  std::uint32_t size = 0;     // bytes, header included
  std::uint32_t samples = 0;  // per channel
  std::uint32_t rate = 0;     // Hz
  std::uint32_t kind = 0;     // the header bits that stay the same from frame to frame of one stream
  std::uint32_t channels = 0;  // 0 where the header leaves it to the stream (ADTS configuration 0)
  std::uint32_t bit_rate = 0;  // bits per second of an MP3 frame; 0 for ADTS
  bool padded = false;         // an MP3 frame one slot longer than its bit rate's share
};

// The header at `p`, which must hold 4 bytes (MP3) or 7 (ADTS); none when it is not one.
std::optional<FrameHeader> parse_frame_header(FrameFormat format, const std::uint8_t* p);

// The whole size of an ID3v2 tag whose 10-byte header is at `p` (its footer included), or 0
// when no tag starts there.
std::uint64_t id3v2_tag_size(const std::uint8_t* p);

// What an MP3's first frame says of the file when it is a Xing/Info or VBRI frame rather than
// audio. The decoding library takes it for one only where the first frame starts right after the
// leading ID3v2 tags (or at the file's start); it then skips that frame and trusts its counts
// unless the file is much longer than they say. A Xing/Info frame after other bytes it plays as
// audio, or passes over with them.
struct Mp3InfoFrame {
  std::optional<std::uint32_t> frames;  // the audio frames after it
  std::optional<std::uint32_t> bytes;   // from its own start to the end of the audio
  // From an encoder's tag: samples of encoder delay at the start and of padding at the end.
  std::optional<std::uint32_t> delay;
  std::uint32_t padding = 0;
  std::uint32_t samples_per_frame = 0;
  std::uint32_t rate = 0;
  // Where the library stands in the frame once it has read a Xing/Info byte count: it takes the
  // file for joined parts, and the count for none of them, when the bytes from there on are more
  // than a sixteenth more than the count. Zero for VBRI, which it takes as it stands.
  std::uint32_t bytes_read_to = 0;
};

// Where the audio of a file lies.
struct MpegLayout {
  std::uint64_t file_size = 0;
  std::uint64_t first_frame = 0;   // after a leading ID3v2 tag and any junk
  std::uint64_t audio_start = 0;   // the first frame of audio: after an info frame, if any
  std::uint64_t tail_tags = 0;     // ID3v1 and APE tags at the end, in bytes
  std::optional<Mp3InfoFrame> info;
  // False when the decoder gets the first frame glued to bytes before it that are not zeros (more
  // junk than the library's search passes over), and so drops it.
  bool first_heard = true;
};

// Finds the first frame, within a few MiB after a leading ID3v2 tag; none when there is none.
std::optional<MpegLayout> read_layout(ByteStream& stream, FrameFormat format);

// True when an MP3's info frame counts the bytes the file holds and exactly the frames they hold,
// so its frame count is the length: only for a constant bit rate, where the bytes give the count.
// Reads a few pieces of the file to tell that the bit rate is constant. A variable bit rate's
// count can be told only by a walk: a count a few percent off would cut the book's end.
bool info_frame_agrees(ByteStream& stream, const MpegLayout& layout);

// The seconds a decode from the start plays by the counts of an MP3's info frame, the encoder
// delay and padding trimmed as the library trims them; none without an info frame that counts.
std::optional<double> info_frame_length(const MpegLayout& layout);

// One frame of audio, in file order. `decoded` is false for a frame that follows bytes that
// are no frame (a tag between joined files): the library's parser hands it to the decoder glued to
// them, and the decoder drops the lot, so no samples of it are heard.
struct Frame {
  std::uint64_t pos = 0;
  FrameHeader header;
  bool decoded = true;
};
using FrameVisitor = std::function<void(const Frame&)>;

// Visits every frame from `layout.audio_start`, reading the file front to back once. An MP3
// frame cut off by the end of the file is visited, as the decoder plays it; an ADTS one is not.
std::error_code walk_frames(ByteStream& stream, FrameFormat format, const MpegLayout& layout,
                            const FrameVisitor& visit);

// The seconds a decode of the file from its start plays, from a walk of its frames (the
// encoder delay and padding of an MP3's info frame trimmed as the library trims them); none
// when the file holds no frames or cannot be read.
std::optional<double> walked_length(const std::filesystem::path& path, FrameFormat format,
                                    const StreamOpener& opener = {});

// Where the MP3 frames of one file start, in bytes and in ticks on the timeline of a decode from
// the start (before the library trims the encoder delay): every few frames, each at a frame
// the decoder takes on its own, so a read that starts there plays what a decode from the start
// plays from there.
class Mp3FrameIndex {
 public:
  struct Point {
    std::uint64_t pos;
    std::int64_t ticks;
  };
  static constexpr std::size_t kFramesPerPoint = 16;

  // The last point at or before `ticks`; the first when `ticks` lies before it. Never empty.
  const Point& at_or_before(std::int64_t ticks) const;
  std::size_t points() const { return points_.size(); }
  // Where the library trims an MP3's end padding in a decode from the start, in ticks on the
  // index's timeline: [first, last) of it is not heard. None when nothing is trimmed.
  struct Padding {
    std::int64_t first;
    std::int64_t last;
  };
  std::optional<Padding> end_padding() const { return end_padding_; }
  const std::deque<Point>& all_points() const { return points_; }
  // Where the last frame the walk found ends: what follows is no audio (tags, a preallocated tail).
  std::uint64_t audio_end() const { return audio_end_; }
  // The seconds a decode from the start plays, as walked_length gives them.
  std::optional<double> length() const { return length_; }

  // From a walk of the file; none when it holds no frames or cannot be read. The same walk
  // measures the length.
  static std::shared_ptr<const Mp3FrameIndex> build(const std::filesystem::path& path, const StreamOpener& opener = {});
  // One kept from an earlier walk of the same file; none when `points` is empty.
  static std::shared_ptr<const Mp3FrameIndex> restore(std::deque<Point> points, std::uint64_t audio_end,
                                                      std::optional<double> length,
                                                      std::optional<Padding> end_padding);

 private:
  // In blocks, so that growing it never copies what a walk has made (each copy touches new pages).
  std::deque<Point> points_;
  std::optional<Padding> end_padding_;
  std::uint64_t audio_end_ = 0;
  std::optional<double> length_;
};

namespace detail {
// Audio of at least this many bytes is walked in two halves at once, each on a core of its own;
// tests set it lower.
inline std::uint64_t walk_in_halves_from = std::uint64_t{64} << 20;
}  // namespace detail

}  // namespace ostrel::media
