#include "metadata/probe.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string_view>
#include <variant>

#include "media/ffmpeg_input.h"
#include "media/frame_index_cache.h"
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

// An MP3's length as a decode from the start plays it, where it is known without a walk: from an
// index made earlier for the unchanged file, else from an info frame that fits the file, trimmed
// as the decoder trims it. `stream` reads the file.
std::optional<double> length_without_walk(const std::filesystem::path& file, const std::optional<media::MpegLayout>& layout,
                                          media::ByteStream& stream, media::FrameIndexCache* indexes) {
  if (const auto known = indexes ? indexes->known(file) : nullptr; known && known->length()) return known->length();
  if (layout && media::info_frame_agrees(stream, *layout)) return media::info_frame_length(*layout);
  return std::nullopt;
}

// The length of an MP3 or ADTS file as a decode from the start plays it, where the container's
// own is not that: ADTS has none but an estimate from the first frames' bit rate; an MP3's is its
// info frame's count with the encoder's delay and padding in it, or an estimate when it has none,
// which a joined or cut file contradicts. Any MP3 whose length is not known without a walk is
// measured by one, the walk its frame index is made from. That index is kept in `indexes`, in memory
// and, where the core gave it a folder, as a file there (media/frame_index_cache.h), so a later seek
// in the book, in this run or a later one, does not walk it again.
std::optional<double> exact_length(const std::string& path, const AVFormatContext* ctx,
                                   const std::optional<media::MpegLayout>& mp3_layout,
                                   const media::StreamOpener& opener, media::FrameIndexCache* indexes) {
  const std::string_view name = ctx->iformat->name;
  if (name != "mp3" && name != "aac") return std::nullopt;
  std::filesystem::path file;
  if (platform::path_from_utf8(path, file)) return std::nullopt;
  if (name == "aac") return media::walked_length(file, media::FrameFormat::Adts, opener);
  {
    std::unique_ptr<media::ByteStream> stream;
    if (media::open_stream(opener, file, stream)) return std::nullopt;
    if (const std::optional<double> known = length_without_walk(file, mp3_layout, *stream, indexes)) return known;
  }
  if (!mp3_layout) return std::nullopt;
  media::FrameIndexCache own;
  const auto index = (indexes ? *indexes : own).index(file, opener);
  return index ? index->length() : std::nullopt;
}

// The seconds of an MP4's audio up to the last sample whose bytes lie wholly inside the file, when
// the file ends before its samples do (an interrupted download whose index came first); none
// when every sample is there. The reader's index holds each sample's place and time.
std::optional<double> mp4_length_within_file(AVFormatContext* ctx, AVStream* st) {
  const std::string_view name = ctx->iformat->name;
  if (name.substr(0, 4) != "mov,") return std::nullopt;
  const std::int64_t size = avio_size(ctx->pb);
  const int count = avformat_index_get_entries_count(st);
  if (size <= 0 || count <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0) return std::nullopt;
  auto inside = [&](int i) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    return e != nullptr && e->pos >= 0 && e->pos <= size && e->size <= size - e->pos;
  };
  if (inside(count - 1)) return std::nullopt;
  // The samples of one track lie in file order: the first one cut off by the end.
  int lo = 0;
  int hi = count - 1;  // not inside
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (inside(mid)) lo = mid + 1;
    else hi = mid;
  }
  const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  const std::int64_t end = avformat_index_get_entry(st, lo)->timestamp;
  return end > start ? static_cast<double>(end - start) * av_q2d(st->time_base) : 0.0;
}

}  // namespace

std::optional<StreamProbe> probe_mp3_without_library(const std::string& path, const media::MpegLayout& layout,
                                                     const media::StreamOpener& opener, media::FrameIndexCache* indexes) {
  if (!layout.info) return std::nullopt;
  std::filesystem::path file;
  if (platform::path_from_utf8(path, file)) return std::nullopt;
  std::unique_ptr<media::ByteStream> stream;
  if (media::open_stream(opener, file, stream)) return std::nullopt;
  std::uint8_t header[4];
  if (media::read_at(*stream, layout.audio_start, header, sizeof header) != sizeof header) return std::nullopt;
  const std::optional<media::FrameHeader> first = media::parse_frame_header(media::FrameFormat::Mp3, header);
  if (!first) return std::nullopt;
  const std::optional<double> length = length_without_walk(file, layout, *stream, indexes);
  if (!length) return std::nullopt;
  StreamProbe probe;
  probe.duration_s = *length;
  probe.channels = static_cast<std::uint16_t>(first->channels);
  return probe;
}

std::optional<StreamProbe> probe_stream_properties(const std::string& path, const media::StreamOpener& opener,
                                                   const std::optional<media::MpegLayout>* named_frames,
                                                   media::FrameIndexCache* indexes) {
  std::optional<media::MpegLayout> mp3_layout;
  auto opened = media::open_input(path, opener, mp3_layout, named_frames);
  if (!std::holds_alternative<media::FormatPtr>(opened)) return std::nullopt;
  AVFormatContext* ctx = std::get<media::FormatPtr>(opened).get();
  StreamProbe probe;
  const int index = media::first_audio_stream(ctx);
  if (index >= 0) {
    AVStream* stream = ctx->streams[index];
    const int channels = stream->codecpar->ch_layout.nb_channels;
    if (channels > 0) probe.channels = static_cast<std::uint16_t>(std::min(channels, 65535));
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den != 0) {
      probe.duration_s = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    } else if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
      // Matroska keeps the length on the container only.
      probe.duration_s = static_cast<double>(ctx->duration) / AV_TIME_BASE;
    }
    if (const std::optional<double> exact = exact_length(path, ctx, mp3_layout, opener, indexes)) probe.duration_s = *exact;
    if (const std::optional<double> held = mp4_length_within_file(ctx, stream)) probe.duration_s = *held;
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
