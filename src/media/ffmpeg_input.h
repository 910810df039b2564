#pragma once
// Opening an audio file with FFmpeg the one way the program does it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ostrel::media {

// Turns FFmpeg's own logging off for the process; idempotent and thread-safe.
void quiet_ffmpeg();

// FFmpeg's text for an error code.
std::string av_error_text(int code);

// The bytes of one open file as the container reader pulls them, through a read buffer of
// kReadBufferBytes.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `capacity` bytes from the current position; fewer only at the end of the file.
  virtual std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) = 0;
  // Moves the read position to `offset` bytes from the start.
  virtual std::error_code seek(std::uint64_t offset) = 0;
  virtual std::uint64_t size() const = 0;
};

inline constexpr std::size_t kReadBufferBytes = 65536;

// Opens the file at a path for reading. The default reads the file itself; tests and
// benchmarks put their own in front of it (a slow disk, a counting reader).
using StreamOpener =
    std::function<std::error_code(const std::filesystem::path& path, std::unique_ptr<ByteStream>& out)>;
std::error_code open_file_stream(const std::filesystem::path& path, std::unique_ptr<ByteStream>& out);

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
// block the caller forever.
std::variant<FormatPtr, OpenError> open_input(const std::string& path, const StreamOpener& opener = {});

// Index of the first audio stream in the container's order, or -1. Cover pictures come as
// video streams with real codecs, so the media type decides, not the codec.
int first_audio_stream(const AVFormatContext* ctx);

}  // namespace ostrel::media
