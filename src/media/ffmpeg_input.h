#pragma once
// Opening an audio file with FFmpeg the one way the program does it.

#include <memory>
#include <string>
#include <variant>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ostrel::media {

// Turns FFmpeg's own logging off for the process; idempotent and thread-safe.
void quiet_ffmpeg();

// FFmpeg's text for an error code.
std::string av_error_text(int code);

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

// Opens `path` and probes its container, the file name's extension serving as the hint.
// Only regular files are opened: a FIFO or a device would block the caller forever.
std::variant<FormatPtr, OpenError> open_input(const std::string& path);

// Index of the first audio stream in the container's order, or -1. Cover pictures come as
// video streams with real codecs, so the media type decides, not the codec.
int first_audio_stream(const AVFormatContext* ctx);

}  // namespace ostrel::media
