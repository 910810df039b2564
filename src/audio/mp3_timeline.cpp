#include "audio/mp3_timeline.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "media/ffmpeg_input.h"
#include "media/frame_index_cache.h"
#include "media/mpeg_frames.h"
#include "platform/platform.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

namespace ostrel::audio {

Mp3Timeline::Mp3Timeline(std::string path, media::StreamOpener opener, AVFormatContext* format,
                         std::shared_ptr<media::FrameIndexCache> indexes)
    : path_(std::move(path)), opener_(std::move(opener)), indexes_(std::move(indexes)) {
  if (std::filesystem::path file; !platform::path_from_utf8(path_, file)) {
    index_ = indexes_->known(file);
    if (index_) media::end_reads_at(format, index_->audio_end());
  }
}

bool Mp3Timeline::seek(AVFormatContext* format, int track, std::int64_t from, bool label) {
  if (!index_) {
    std::filesystem::path file;
    if (platform::path_from_utf8(path_, file)) return false;
    index_ = indexes_->index(file, opener_);
    if (!index_) return false;
    media::end_reads_at(format, index_->audio_end());
  }
  const AVStream* stream = format->streams[track];
  const AVRational ticks{1, static_cast<int>(media::kMpegTicksPerSecond)};
  const media::Mp3FrameIndex::Point& point = index_->at_or_before(av_rescale_q(from, stream->time_base, ticks));
  // The reader counts its bytes from after the leading tags, where the frames begin.
  const std::uint64_t start = media::reader_start(format);
  if (point.pos < start || point.pos - start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      av_seek_frame(format, track, static_cast<std::int64_t>(point.pos - start), AVSEEK_FLAG_BYTE) < 0) {
    return false;
  }
  if (label) clock_ = point.ticks;
  return true;
}

void Mp3Timeline::label_packet(AVPacket& packet, const AVStream* stream) {
  const AVRational ticks{1, static_cast<int>(media::kMpegTicksPerSecond)};
  packet.pts = packet.dts = av_rescale_q(*clock_, ticks, stream->time_base);
  // A packet that does not begin with a frame (a tag between joined files glued to the frame
  // after it) is dropped by the decoder, so it takes no time, as in a decode from the start. The
  // decoder passes over zeros before a frame.
  int lead = 0;
  while (lead < packet.size && packet.data[lead] == 0) ++lead;
  if (packet.size - lead >= 4) {
    if (const std::optional<media::FrameHeader> h = media::parse_frame_header(media::FrameFormat::Mp3, packet.data + lead)) {
      const std::int64_t step = media::kMpegTicksPerSecond / h->rate;
      const std::int64_t start = *clock_;
      *clock_ += static_cast<std::int64_t>(h->samples) * step;
      // The end padding the library trims by its own labels, which a seek by bytes leaves it without.
      if (const auto padding = index_->end_padding(); padding && *clock_ > padding->first && start < padding->last) {
        const std::int64_t cut = std::min<std::int64_t>(*clock_ - padding->first, *clock_ - start) / step;
        std::uint8_t* side = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, nullptr);
        if (side == nullptr) side = av_packet_new_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (side != nullptr) {
          std::fill_n(side, 10, std::uint8_t{0});
          AV_WL32(side + 4, static_cast<std::uint32_t>(cut));
        }
      }
    }
  }
}

}  // namespace ostrel::audio
