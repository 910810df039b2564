#include "metadata/probe.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string_view>
#include <variant>

#include "media/ffmpeg_input.h"
#include "media/mpeg_frames.h"
#include "platform/platform.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace ostrel::metadata {
namespace {

std::optional<std::string> dictionary_text(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(dict, key, nullptr, 0);  // keys match in any case
  if (entry == nullptr || entry->value == nullptr) return std::nullopt;
  return std::string(entry->value);
}

// The length of an MP3 or ADTS file as a decode from the start plays it, where the container's
// own is not that: ADTS has none but an estimate from the first frames' bit rate; an MP3's is its
// info frame's count with the encoder's delay and padding in it, or an estimate when it has none,
// which a joined or cut file contradicts. An info frame that fits the file gives the length
// trimmed as the decoder trims it; any other file is measured by a walk of its frames.
std::optional<double> exact_length(const std::string& path, const AVFormatContext* ctx) {
  const std::string_view name = ctx->iformat->name;
  if (name != "mp3" && name != "aac") return std::nullopt;
  std::filesystem::path file;
  if (platform::path_from_utf8(path, file)) return std::nullopt;
  const media::FrameFormat format = name == "mp3" ? media::FrameFormat::Mp3 : media::FrameFormat::Adts;
  if (format == media::FrameFormat::Mp3) {
    std::unique_ptr<media::ByteStream> stream;
    if (media::open_file_stream(file, stream)) return std::nullopt;
    const std::optional<media::MpegLayout> layout = media::read_layout(*stream, format);
    if (!layout) return std::nullopt;
    if (media::info_frame_agrees(*stream, *layout)) return media::info_frame_length(*layout);
  }
  return media::walked_length(file, format);
}

}  // namespace

std::optional<StreamProbe> probe_stream_properties(const std::string& path) {
  auto opened = media::open_input(path);
  if (!std::holds_alternative<media::FormatPtr>(opened)) return std::nullopt;
  const AVFormatContext* ctx = std::get<media::FormatPtr>(opened).get();
  StreamProbe probe;
  const int index = media::first_audio_stream(ctx);
  if (index >= 0) {
    const AVStream* stream = ctx->streams[index];
    const int channels = stream->codecpar->ch_layout.nb_channels;
    if (channels > 0) probe.channels = static_cast<std::uint16_t>(std::min(channels, 65535));
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den != 0) {
      probe.duration_s = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    } else if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
      // Matroska keeps the length on the container only.
      probe.duration_s = static_cast<double>(ctx->duration) / AV_TIME_BASE;
    }
    if (const std::optional<double> exact = exact_length(path, ctx)) probe.duration_s = *exact;
  }
  probe.container_tags.title = dictionary_text(ctx->metadata, "title");
  probe.container_tags.artist = dictionary_text(ctx->metadata, "artist");
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* stream = ctx->streams[i];
    if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 || stream->attached_pic.size <= 0) continue;
    const AVPacket& pic = stream->attached_pic;
    probe.container_tags.cover =
        Picture{stream->codecpar->codec_id == AV_CODEC_ID_PNG ? "image/png" : "image/jpeg",
                std::vector<std::uint8_t>(pic.data, pic.data + pic.size)};
    break;
  }
  return probe;
}

}  // namespace ostrel::metadata
