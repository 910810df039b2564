#pragma once
// Opening an audio file with FFmpeg the one way the program does it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "media/byte_stream.h"
#include "media/mpeg_layout.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ostrel::media {

// Turns FFmpeg's own logging off for the process; idempotent and thread-safe.
void quiet_ffmpeg();

// FFmpeg's text for an error code.
std::string av_error_text(int code);

// Where the audio of a file begins, for readers that would otherwise search a whole file for
// it: the leading ID3v2 tags are skipped by their declared sizes (a cover may make them large),
// then the first start of one of the kinds asked for is looked for within kAudioStartWindow
// bytes. Absent when there is none there: a preallocated download of zeros, a text file under
// an audio name. MPEG and ADTS frames are found as the frame walk finds its first frame
// (media/mpeg_layout.h): only where the next frame follows, so stray sync bytes do not count.
namespace audio_start {
inline constexpr unsigned kMpegFrames = 1;  // MPEG audio layer I, II or III
inline constexpr unsigned kAdtsFrames = 2;  // raw AAC
inline constexpr unsigned kFlacStream = 4;  // the "fLaC" marker
inline constexpr unsigned kFlacFrames = 8;  // a FLAC frame header without the marker
inline constexpr unsigned kOggPage = 16;    // an Ogg page
inline constexpr unsigned kMp4Box = 32;     // an MP4 box right at the start (no tags before it)
inline constexpr unsigned kRiffWave = 64;   // a RIFF/RF64 WAVE header right at the start
}  // namespace audio_start
std::optional<std::uint64_t> find_audio_start(ByteStream& stream, unsigned kinds);
// As above; when MPEG frames were looked for, `mpeg_layout` is what the look found (for readers
// that need it next, so a file's layout is read once).
std::optional<std::uint64_t> find_audio_start(ByteStream& stream, unsigned kinds, std::optional<MpegLayout>& mpeg_layout);

// Closes the container and the stream it reads.
struct FormatCloser {
  void operator()(AVFormatContext* ctx) const;
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

struct OpenError {
  enum class Kind {
    File,    // the file could not be opened (detail: the system's text)
    Format,  // no container could be probed or its streams read (detail: FFmpeg's text)
  };
  Kind kind;
  std::string detail;
};

// Opens `path` through `opener` (the file itself when empty) and probes its container, the file
// name's extension serving as the hint. Only regular files are opened: a FIFO or a device would
// block the caller forever. The probe is bounded whatever the file's size: a raw MP3, ADTS or
// FLAC stream whose audio does not begin within kAudioStartWindow after its tags is refused as
// invalid data, the reads that look for the streams' parameters stop after kStreamInfoReadLimit
// bytes (invalid data), and the whole probe after kOpenDeadline (a file error, timed out). The
// deadline is far above what a real book takes (the index of a 20-hour MP4 takes about 2 s to
// build, several times that on a busy machine): only a stalled or pathological read reaches it.
inline constexpr std::uint64_t kStreamInfoReadLimit = 32 * 1024 * 1024;
inline constexpr std::chrono::seconds kOpenDeadline{60};
std::variant<FormatPtr, OpenError> open_input(const std::string& path, const StreamOpener& opener = {});
// As above; `mp3_layout` is set to the layout of the MP3 frames when the file is read as one.
// `named_frames`, when given, is the layout of the frames the file's name calls for (MP3 for
// ".mp3", ADTS for ".aac"), already read by another reader of the file, so it is not read again.
std::variant<FormatPtr, OpenError> open_input(const std::string& path, const StreamOpener& opener,
                                              std::optional<MpegLayout>& mp3_layout,
                                              const std::optional<MpegLayout>* named_frames = nullptr);

// Where the container's reader's byte 0 lies in the file: it is given the file from after its
// leading ID3v2 tags, which the tag reader reads, so byte positions it takes or gives (a seek by
// bytes) count from there. 0 for a container not opened by open_input.
std::uint64_t reader_start(const AVFormatContext* ctx);

// From now on the container's reader reads nothing at or past `end` bytes into the file, as if the
// file ended there: what lies after the audio of a raw stream (a preallocated tail of zeros) is
// never read. Only for a container opened by open_input.
void end_reads_at(AVFormatContext* ctx, std::uint64_t end);

// Index of the first audio stream in the container's order, or -1. Cover pictures come as
// video streams with real codecs, so the media type decides, not the codec.
int first_audio_stream(const AVFormatContext* ctx);

}  // namespace ostrel::media
