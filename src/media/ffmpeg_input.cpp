#include "media/ffmpeg_input.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/platform.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace ostrel::media {

void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

void FormatCloser::operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }

std::variant<FormatPtr, OpenError> open_input(const std::string& path) {
  quiet_ffmpeg();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return OpenError{OpenError::Kind::File, platform::os_error_text(ec.value())};
  if (!std::filesystem::is_regular_file(status)) {
    const int code = std::filesystem::is_directory(status) ? EISDIR : EINVAL;
    return OpenError{OpenError::Kind::File, platform::os_error_text(code)};
  }
  AVFormatContext* raw = nullptr;
  // The path names a local file and nothing else: "file:" keeps a name such as "concat:a|b" or
  // "http:x" from choosing another protocol, and the whitelist keeps a playlist inside the file
  // from reaching anything but local files.
  const std::string url = "file:" + path;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int rc = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) {
    // The system's own failures to open the file; anything else is about its content.
    for (int code : {ENOENT, EACCES, EISDIR, EPERM, ELOOP, EMFILE, ENFILE, ENAMETOOLONG, ENOTDIR, EIO, ENXIO}) {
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
