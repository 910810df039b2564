/*
 * Turns one decoded frame's samples into interleaved 32-bit floats in `out`. convert reads the
 * sample type from the frame's format and notes whether it is planar. interleave then walks either
 * the single packed buffer or one plane per channel. to_float scales each value into roughly
 * -1..1. clamp_channels fits a channel count into the unsigned 16-bit range.
 */
#include "audio/sample_conversion.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace ostrel::audio {
namespace {

template <class In>
float to_float(In v);
// Unsigned 8-bit is centred on 128: 0 gives -1.0, 128 gives 0, 255 gives 127/128.
template <>
float to_float<std::uint8_t>(std::uint8_t v) { return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f); }
// Signed types divide by 2^(bits-1), so the most negative value maps to exactly -1 and the largest
// to just under 1.
template <>
float to_float<std::int16_t>(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
template <>
float to_float<std::int32_t>(std::int32_t v) { return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0)); }
template <>
float to_float<std::int64_t>(std::int64_t v) {
  return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
}
template <>
float to_float<float>(float v) { return v; }
template <>
float to_float<double>(double v) { return static_cast<float>(v); }

template <class In>
void interleave(const AVFrame* f, std::size_t channels, bool planar, float* out) {
  // `out` must hold nb_samples × channels floats.
  const auto frames = static_cast<std::size_t>(f->nb_samples);
  if (!planar) {
    const In* in = reinterpret_cast<const In*>(f->extended_data[0]);
    for (std::size_t i = 0; i < frames * channels; ++i) out[i] = to_float<In>(in[i]);
    return;
  }
  if (channels == 2) {
    // Most books: one pass over both planes, which the compiler can vectorise.
    const In* left = reinterpret_cast<const In*>(f->extended_data[0]);
    const In* right = reinterpret_cast<const In*>(f->extended_data[1]);
    for (std::size_t i = 0; i < frames; ++i) {
      out[2 * i] = to_float<In>(left[i]);
      out[2 * i + 1] = to_float<In>(right[i]);
    }
    return;
  }
  // Plane c's sample i lands at i × channels + c; with 6 channels, plane 2's sample 3 goes to
  // out[20].
  for (std::size_t c = 0; c < channels; ++c) {
    const In* in = reinterpret_cast<const In*>(f->extended_data[c]);
    for (std::size_t i = 0; i < frames; ++i) out[i * channels + c] = to_float<In>(in[i]);
  }
}

}  // namespace

bool convert(const AVFrame* f, std::size_t channels, float* out) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  // The switch sees only the packed form, so each type has one case whether planar or not;
  // unlisted formats return false and write nothing.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: interleave<std::uint8_t>(f, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S16: interleave<std::int16_t>(f, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S32: interleave<std::int32_t>(f, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S64: interleave<std::int64_t>(f, channels, planar, out); return true;
    case AV_SAMPLE_FMT_FLT: interleave<float>(f, channels, planar, out); return true;
    case AV_SAMPLE_FMT_DBL: interleave<double>(f, channels, planar, out); return true;
    default: return false;
  }
}

std::uint16_t clamp_channels(int n) {
  // A negative count becomes 0, and anything above 65535 becomes 65535.
  return static_cast<std::uint16_t>(std::clamp(n, 0, static_cast<int>(std::numeric_limits<std::uint16_t>::max())));
}

}  // namespace ostrel::audio
