#include "media/ffmpeg_input.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "platform/platform.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace ostrel::media {
namespace {

class FileStream final : public ByteStream {
 public:
  FileStream(platform::InputFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    return file_.read(buffer, capacity, got);
  }
  std::error_code seek(std::uint64_t offset) override {
    // The file offers its position as a distance from its end; past the end reads nothing.
    return file_.seek_before_end(offset < size_ ? size_ - offset : 0);
  }
  std::uint64_t size() const override { return size_; }

 private:
  platform::InputFile file_;
  std::uint64_t size_;
};

// What the container's read context carries: the stream and its position.
struct StreamState {
  std::unique_ptr<ByteStream> stream;
  std::uint64_t position = 0;
  bool failed = false;  // a read failed: the stream ends there
};

int read_packet(void* opaque, std::uint8_t* buffer, int capacity) {
  auto* state = static_cast<StreamState*>(opaque);
  if (state->failed || capacity <= 0) return AVERROR_EOF;
  std::size_t got = 0;
  if (std::error_code error = state->stream->read(buffer, static_cast<std::size_t>(capacity), got)) {
    state->failed = true;
    return error.category() == std::system_category() || error.category() == std::generic_category()
               ? AVERROR(error.value())
               : AVERROR(EIO);
  }
  state->position += got;
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

std::int64_t seek_stream(void* opaque, std::int64_t offset, int whence) {
  auto* state = static_cast<StreamState*>(opaque);
  const auto size = static_cast<std::int64_t>(
      std::min<std::uint64_t>(state->stream->size(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  if (whence == AVSEEK_SIZE) return size;
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<std::int64_t>(state->position); break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
  }
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0) {
    return AVERROR(EINVAL);
  }
  const std::int64_t target = base + offset;
  if (std::error_code error = state->stream->seek(static_cast<std::uint64_t>(target))) return AVERROR(EIO);
  state->position = static_cast<std::uint64_t>(target);
  state->failed = false;
  return target;
}

// Frees a read context made by open_input, with its buffer and its stream.
void free_read_context(AVIOContext* pb) {
  if (pb == nullptr) return;
  delete static_cast<StreamState*>(pb->opaque);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
}

}  // namespace

void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

std::error_code open_file_stream(const std::filesystem::path& path, std::unique_ptr<ByteStream>& out) {
  platform::InputFile file;
  if (std::error_code error = platform::InputFile::open(path, file)) return error;
  std::uint64_t size = 0;
  if (std::error_code error = file.size(size)) return error;
  out = std::make_unique<FileStream>(std::move(file), size);
  return {};
}

void FormatCloser::operator()(AVFormatContext* ctx) const {
  AVIOContext* pb = ctx->pb;
  const bool ours = (ctx->flags & AVFMT_FLAG_CUSTOM_IO) != 0;
  avformat_close_input(&ctx);
  if (ours) free_read_context(pb);
}

std::variant<FormatPtr, OpenError> open_input(const std::string& path, const StreamOpener& opener) {
  quiet_ffmpeg();
  std::filesystem::path file;
  if (std::error_code error = platform::path_from_utf8(path, file)) {
    return OpenError{OpenError::Kind::File, platform::error_text(error)};
  }
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec) return OpenError{OpenError::Kind::File, platform::os_error_text(ec.value())};
  if (!std::filesystem::is_regular_file(status)) {
    const int code = std::filesystem::is_directory(status) ? EISDIR : EINVAL;
    return OpenError{OpenError::Kind::File, platform::os_error_text(code)};
  }
  auto state = std::make_unique<StreamState>();
  if (std::error_code error = opener ? opener(file, state->stream) : open_file_stream(file, state->stream)) {
    return OpenError{OpenError::Kind::File, platform::error_text(error)};
  }
  // Our own read context, so the read buffer has the size we want and every read goes through
  // the opener's stream.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferBytes));
  AVIOContext* pb = buffer == nullptr ? nullptr
                                      : avio_alloc_context(buffer, static_cast<int>(kReadBufferBytes), 0, nullptr,
                                                           &read_packet, nullptr, &seek_stream);
  if (pb == nullptr) {
    av_free(buffer);
    return OpenError{OpenError::Kind::Format, av_error_text(AVERROR(ENOMEM))};
  }
  pb->opaque = state.release();  // from here on freed with the read context
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) {
    free_read_context(pb);
    return OpenError{OpenError::Kind::Format, av_error_text(AVERROR(ENOMEM))};
  }
  raw->pb = pb;
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The name is only the probe's hint and the base of names inside the file: "file:" keeps one
  // such as "concat:a|b" or "http:x" from choosing another protocol, and the whitelist keeps a
  // playlist inside the file from reaching anything but local files.
  const std::string url = "file:" + path;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int rc = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) {
    // On failure FFmpeg has freed the container but not our read context.
    free_read_context(pb);
    // A read that failed for a reason of the system's own is a file error, not damaged audio.
    for (int code : {EACCES, EIO, ENXIO, EPERM}) {
      if (rc == AVERROR(code)) return OpenError{OpenError::Kind::File, platform::os_error_text(code)};
    }
    return OpenError{OpenError::Kind::Format, av_error_text(rc)};
  }
  FormatPtr ctx(raw);
  const int info = avformat_find_stream_info(ctx.get(), nullptr);
  if (info < 0) return OpenError{OpenError::Kind::Format, av_error_text(info)};
  return ctx;
}

int first_audio_stream(const AVFormatContext* ctx) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace ostrel::media
