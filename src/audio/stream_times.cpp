#include "audio/stream_times.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ostrel::audio {

std::int64_t seconds_to_timestamp(double seconds, AVStream* st, std::optional<std::int64_t> origin) {
  const AVRational time_base = st->time_base;
  const std::int64_t start_time = st->start_time;
  const double per_second = time_base.num > 0 && time_base.den > 0 ? av_q2d(av_inv_q(time_base)) : 1.0;
  // The very start: the first packet, whatever the stream's first timestamp says. A packet the
  // decoder needs before the first sample that plays (the AAC priming packet of an MP4 edit list,
  // the Opus pre-skip) has a negative timestamp in the reader's index.
  if (!(seconds > 0)) {
    std::int64_t first = start_time != AV_NOPTS_VALUE && start_time < 0 ? start_time : 0;
    if (const AVIndexEntry* e = avformat_index_get_entry(st, 0)) first = std::min(first, e->timestamp);
    return first;
  }
  const double ts = seconds * per_second;
  constexpr double kLimit = 9.0e18;  // below INT64_MAX, so the addition below stays in range
  std::int64_t whole = ts >= kLimit ? static_cast<std::int64_t>(kLimit) : std::llround(ts);
  std::int64_t base = start_time != AV_NOPTS_VALUE && start_time > 0 ? start_time : 0;
  if (origin) base = *origin;
  if (base > 0 ? whole <= std::numeric_limits<std::int64_t>::max() - base : whole >= std::numeric_limits<std::int64_t>::min() - base) {
    whole += base;
  }
  return whole;
}

std::optional<std::int64_t> difference(std::int64_t a, std::int64_t b) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (b < 0 ? a > kMax + b : a < kMin + b) return std::nullopt;
  return a - b;
}

std::chrono::nanoseconds stream_duration(const AVStream* st) {
  if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0) {
    return std::chrono::nanoseconds{0};
  }
  // A crafted header can give a length past what nanoseconds hold: saturate instead of failing.
  const long double ns = static_cast<long double>(st->duration) * st->time_base.num * 1.0e9L / st->time_base.den;
  const auto max_ns = static_cast<long double>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
  if (!(ns < max_ns)) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds{static_cast<std::chrono::nanoseconds::rep>(ns)};
}

int rate_of(const AVCodecContext* decoder, const AVFrame* frame) {
  const AVCodecID id = decoder->codec_id;
  const bool mpeg = id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
  return mpeg && decoder->sample_rate > 0 ? decoder->sample_rate : frame->sample_rate;
}

}  // namespace ostrel::audio
