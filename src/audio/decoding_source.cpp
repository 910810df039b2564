#include "audio/decoding_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/platform.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/samplefmt.h>
}

namespace ostrel::audio {
namespace {

// How far the decoding thread runs ahead of what is played: seconds of the format at open,
// within bounds on the buffer's size in samples. Enough to ride out a slow disk or a network
// folder at 3x speed.
constexpr double kAheadSeconds = 4.0;
constexpr std::size_t kMinAheadSamples = std::size_t{1} << 16;
constexpr std::size_t kMaxAheadSamples = std::size_t{1} << 22;
// Decoded at open, before the sink sees the source: playback that resumes at once after a seek,
// even at 3x, then starts on samples that are ready instead of waiting for the decoding thread.
constexpr double kPrerollSeconds = 0.25;
// How far before its target a seek starts decoding, so the decoder is primed when the target
// comes: the bit reservoir of the lowest-rate MP3 reaches about 0.3 s back, and two more frames
// of overlap follow. A codec that asks for more (Opus) gets what it asks.
constexpr double kSeekPrerollSeconds = 0.5;
// The most a seek decodes and drops on its way to the target. A reader lands well within this
// of where it was asked to; timestamps that never reach the target (a damaged or crafted file)
// must not have the whole file decoded before anything plays.
constexpr double kMaxDroppedSeconds = 60.0;
// The longest stretch the output thread takes at once, so room goes back to the decoder often.
constexpr std::size_t kMaxRun = 4096;
// How long the decoding thread sleeps while the buffer stays full: from the shortest wait, doubled
// up to the longest, so a fast reader is not kept waiting and a paused one costs few wake-ups.
constexpr auto kShortestFullWait = std::chrono::milliseconds(1);
constexpr auto kLongestFullWait = std::chrono::milliseconds(20);

template <class In>
float to_float(In v);
template <>
float to_float<std::uint8_t>(std::uint8_t v) { return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f); }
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
  for (std::size_t c = 0; c < channels; ++c) {
    const In* in = reinterpret_cast<const In*>(f->extended_data[c]);
    for (std::size_t i = 0; i < frames; ++i) out[i * channels + c] = to_float<In>(in[i]);
  }
}

// Converts one decoded frame into interleaved floats; false for a sample format we cannot read.
bool convert(const AVFrame* f, std::size_t channels, float* out) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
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
  return static_cast<std::uint16_t>(std::clamp(n, 0, static_cast<int>(std::numeric_limits<std::uint16_t>::max())));
}

// The rate of a frame just received. The MPEG audio decoder labels a frame with the rate it held
// before it (the rate of the frame before a change, or after an open or a flush the stream's),
// and takes the frame's own rate once it has decoded it.
int rate_of(const AVCodecContext* decoder, const AVFrame* frame) {
  const AVCodecID id = decoder->codec_id;
  const bool mpeg = id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
  return mpeg && decoder->sample_rate > 0 ? decoder->sample_rate : frame->sample_rate;
}

// Seconds to a stream timestamp, saturated so a huge start is no undefined conversion. Seconds
// above 0 count from `origin` when it is known: the timestamp of the first sample a decode from
// the start hands out (a Vorbis decoder, for one, gives nothing for its first packet).
std::int64_t seconds_to_timestamp(double seconds, AVStream* st, std::optional<std::int64_t> origin = std::nullopt) {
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

// a - b, or nothing when it does not fit (crafted timestamps).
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

}  // namespace

std::optional<DecodingSource::FileStamp> DecodingSource::stamp_of(const std::string& path) {
  std::filesystem::path file;
  if (platform::path_from_utf8(path, file)) return std::nullopt;
  FileStamp stamp;
  if (platform::file_version(file, stamp)) return std::nullopt;
  return stamp;
}

Result<std::unique_ptr<DecodingSource>> DecodingSource::open(const std::string& path, double start,
                                                             std::shared_ptr<SharedLevels> levels,
                                                             std::unique_ptr<DecodingSource> previous,
                                                             const media::StreamOpener& opener) {
  // A seek reopens the file it plays: the container read for the previous source is taken over
  // when it is the same unchanged file, as probing a long MP4 again costs far more than the seek.
  if (previous && previous->format_ && previous->path_ == path) {
    const auto stamp = stamp_of(path);
    if (stamp && previous->stamp_ && *stamp == *previous->stamp_) {
      previous->stop_ahead();  // its thread reads the container until then
      std::unique_ptr<DecodingSource> src(new DecodingSource());
      src->path_ = path;
      src->stamp_ = stamp;
      src->format_ = std::move(previous->format_);
      src->track_id_ = previous->track_id_;
      src->start_ = previous->start_;
      src->mp3_ = previous->mp3_;
      src->mp3_index_ = std::move(previous->mp3_index_);
      src->opener_ = opener;
      src->levels_ = levels;
      previous.reset();
      // Back to the start first, so that a target the reader cannot reach plays from the start
      // as it would after a fresh open.
      if (src->start_decoding(0.0, true) && (!(start > 0) || src->start_decoding(start, false))) {
        if (Status ahead = src->start_ahead(); !ahead) return ahead.failure();
        return src;
      }
    }
  }
  previous.reset();

  auto opened = media::open_input(path, opener);
  if (auto* err = std::get_if<media::OpenError>(&opened)) {
    if (err->kind == media::OpenError::Kind::File) return fail("Cannot open file: " + err->detail);
    return fail("Unsupported format or corrupt audio: " + err->detail);
  }
  std::unique_ptr<DecodingSource> src(new DecodingSource());
  src->path_ = path;
  src->stamp_ = stamp_of(path);
  src->format_ = std::move(std::get<media::FormatPtr>(opened));
  src->levels_ = std::move(levels);
  src->opener_ = opener;
  AVFormatContext* fmt = src->format_.get();
  // MP3 seeks by its frame index; should that fail, by the reader's own exact seek, which reads
  // every frame up to the target, never by its estimates.
  src->mp3_ = std::strcmp(fmt->iformat->name, "mp3") == 0;
  if (!src->mp3_) fmt->flags |= AVFMT_FLAG_FAST_SEEK;
  // Where the frames end, when a walk has found it (the scan's, an earlier seek's): the reader
  // stops there instead of searching what follows (a preallocated tail of zeros) for more frames.
  if (std::filesystem::path file; src->mp3_ && !platform::path_from_utf8(path, file)) {
    src->mp3_index_ = media::known_mp3_frame_index(file);
    if (src->mp3_index_) media::end_reads_at(fmt, src->mp3_index_->audio_end());
  }

  // The first audio stream whose codec FFmpeg knows; cover pictures are video streams.
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      src->track_id_ = static_cast<int>(i);
      break;
    }
  }
  if (src->track_id_ < 0) return fail("No supported audio tracks found");
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (static_cast<int>(i) != src->track_id_) fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  if (Status made = src->make_decoder(); !made) return made.failure();
  // A failed seek is not reported: decoding goes on from where the reader stands.
  if (start > 0) src->start_decoding(start, false);
  if (Status ahead = src->start_ahead(); !ahead) return ahead.failure();
  return src;
}

Status DecodingSource::make_decoder() {
  const AVStream* stream = format_->streams[track_id_];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return fail("Cannot create audio decoder: " + media::av_error_text(AVERROR_DECODER_NOT_FOUND));
  decoder_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (decoder_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
    return fail("Cannot create audio decoder: " + media::av_error_text(AVERROR(ENOMEM)));
  }
  int rc = avcodec_parameters_to_context(decoder_, stream->codecpar);
  if (rc >= 0) {
    decoder_->pkt_timebase = stream->time_base;
    rc = avcodec_open2(decoder_, codec, nullptr);
  }
  if (rc < 0) return fail("Cannot create audio decoder: " + media::av_error_text(rc));

  sample_rate_ = stream->codecpar->sample_rate > 0 ? static_cast<std::uint32_t>(stream->codecpar->sample_rate) : 44100;
  const int nb = stream->codecpar->ch_layout.nb_channels;
  channels_ = nb > 0 ? clamp_channels(nb) : 2;
  levels_->set_channels(channels_);
  pending_rate_ = sample_rate_;  // until a packet tells
  total_duration_ = stream_duration(stream);
  return {};
}

bool DecodingSource::start_decoding(double start, bool fresh_decoder) {
  if (fresh_decoder) {
    if (!make_decoder()) return false;
  }
  AVStream* stream = format_->streams[track_id_];
  skip_to_.reset();
  dropped_seconds_ = 0.0;
  if (start > 0 && !start_.probed) probe_start();
  double preroll = kSeekPrerollSeconds;
  if (const AVCodecParameters* par = stream->codecpar; par->seek_preroll > 0 && par->sample_rate > 0) {
    preroll = std::max(preroll, static_cast<double>(par->seek_preroll) / par->sample_rate);
  }
  // Coarse: lands at or before where decoding starts. What comes before the target is decoded
  // and dropped, so the sound starts on the target's sample.
  const double from = start > preroll ? start - preroll : 0.0;
  mp3_clock_.reset();
  // Back at the very start the reader's own labels are right again, and it trims the encoder
  // delay as after a fresh open; its own seek there would go by the labels it gave after earlier
  // seeks by the index, which count from where those landed.
  const bool by_index = mp3_ && (from > 0 ? seek_mp3(seconds_to_timestamp(from, stream, start_.origin), true)
                                          : mp3_index_ && seek_mp3(0, false));
  const int rc =
      by_index ? 0 : av_seek_frame(format_.get(), track_id_, seconds_to_timestamp(from, stream), AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(decoder_);
  // After a failed seek decoding goes on from where the reader stands, which may be far off.
  if (rc >= 0 && start > 0) skip_to_ = seconds_to_timestamp(start, stream, start_.origin);
  return rc >= 0;
}

bool DecodingSource::seek_mp3(std::int64_t from, bool label) {
  if (!mp3_index_) {
    std::filesystem::path file;
    if (platform::path_from_utf8(path_, file)) return false;
    mp3_index_ = media::mp3_frame_index(file, opener_);
    if (!mp3_index_) return false;
    media::end_reads_at(format_.get(), mp3_index_->audio_end());
  }
  const AVStream* stream = format_->streams[track_id_];
  const AVRational ticks{1, static_cast<int>(media::kMpegTicksPerSecond)};
  const media::Mp3FrameIndex::Point& point = mp3_index_->at_or_before(av_rescale_q(from, stream->time_base, ticks));
  if (point.pos > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      av_seek_frame(format_.get(), track_id_, static_cast<std::int64_t>(point.pos), AVSEEK_FLAG_BYTE) < 0) {
    return false;
  }
  if (label) mp3_clock_ = point.ticks;
  return true;
}

void DecodingSource::label_mp3_packet(AVPacket& packet) {
  const AVStream* stream = format_->streams[track_id_];
  const AVRational ticks{1, static_cast<int>(media::kMpegTicksPerSecond)};
  packet.pts = packet.dts = av_rescale_q(*mp3_clock_, ticks, stream->time_base);
  // A packet that does not begin with a frame (a tag between joined files glued to the frame
  // after it) is dropped by the decoder, so it takes no time, as in a decode from the start. The
  // decoder passes over zeros before a frame.
  int lead = 0;
  while (lead < packet.size && packet.data[lead] == 0) ++lead;
  if (packet.size - lead >= 4) {
    if (const std::optional<media::FrameHeader> h = media::parse_frame_header(media::FrameFormat::Mp3, packet.data + lead)) {
      const std::int64_t step = media::kMpegTicksPerSecond / h->rate;
      const std::int64_t start = *mp3_clock_;
      *mp3_clock_ += static_cast<std::int64_t>(h->samples) * step;
      // The end padding the library trims by its own labels, which a seek by bytes leaves it without.
      if (const auto padding = mp3_index_->end_padding(); padding && *mp3_clock_ > padding->first && start < padding->last) {
        const std::int64_t cut = std::min<std::int64_t>(*mp3_clock_ - padding->first, *mp3_clock_ - start) / step;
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

void DecodingSource::probe_start() {
  start_.probed = true;
  AVStream* stream = format_->streams[track_id_];
  if (av_seek_frame(format_.get(), track_id_, seconds_to_timestamp(0.0, stream), AVSEEK_FLAG_BACKWARD) < 0) return;
  // A few packets at most: a decoder that needs more before its first sample is not waited for.
  constexpr int kMaxPackets = 16;
  for (int packets = 0; packets < kMaxPackets;) {
    const int got = avcodec_receive_frame(decoder_, frame_);
    if (got == 0) {
      if (frame_->nb_samples > 0) {
        const std::int64_t pts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) start_.origin = pts;
        av_frame_unref(frame_);
        break;
      }
      av_frame_unref(frame_);
      continue;
    }
    if (got != AVERROR(EAGAIN) || av_read_frame(format_.get(), packet_) < 0) break;
    if (packet_->stream_index == track_id_) {
      avcodec_send_packet(decoder_, packet_);
      ++packets;
    }
    av_packet_unref(packet_);
  }
  avcodec_flush_buffers(decoder_);
}

Status DecodingSource::start_ahead() {
  const double ahead = kAheadSeconds * static_cast<double>(sample_rate_) * static_cast<double>(channels_);
  // Left uninitialised: only samples the decoder has written are ever read, and the pages are
  // touched by the decoding thread, not by the seek that opens the source.
  ring_size_ = std::clamp(static_cast<std::size_t>(ahead), kMinAheadSamples, kMaxAheadSamples);
  ring_ = std::make_unique_for_overwrite<float[]>(ring_size_);
  // The first packets are decoded here, so the sink sees the rate and channels of real audio. A
  // file without a decodable packet gives a source that ends at its first sample.
  if (decode_next_packet()) {
    sample_rate_ = pending_rate_;
    channels_ = pending_channels_;
    levels_->set_channels(channels_);
    const auto preroll = static_cast<std::uint64_t>(kPrerollSeconds * sample_rate_ * channels_);
    (void)push_pending(false);
    while (pending_pos_ == pending_len_ && written_.load(std::memory_order_relaxed) < preroll && decode_next_packet()) {
      (void)push_pending(false);
    }
  }
  try {
    ahead_ = std::thread([this] { decode_ahead(); });
  } catch (const std::system_error& e) {
    return fail(std::string("Cannot create audio decoder: ") + e.what());
  }
  return {};
}

void DecodingSource::stop_ahead() {
  {
    std::lock_guard lock(stop_mutex_);
    stop_ = true;
  }
  stop_signal_.notify_all();
  if (ahead_.joinable()) ahead_.join();
}

DecodingSource::~DecodingSource() {
  stop_ahead();
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&decoder_);
}

std::optional<std::chrono::nanoseconds> DecodingSource::total_duration() const {
  if (total_duration_.count() == 0) return std::nullopt;
  return total_duration_;
}

// ---- the decoding thread ----

void DecodingSource::decode_ahead() {
  for (;;) {
    if (!push_pending(true)) return;  // asked to stop
    {
      std::lock_guard lock(stop_mutex_);
      if (stop_) return;
    }
    if (!decode_next_packet()) break;
  }
  decoded_all_.store(true, std::memory_order_release);
}

bool DecodingSource::push_pending(bool wait) {
  const std::size_t capacity = ring_size_;
  const std::size_t channels = std::max<std::size_t>(pending_channels_, 1);
  auto full_wait = kShortestFullWait;
  while (pending_pos_ < pending_len_) {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t room = capacity - (w - read_.load(std::memory_order_acquire));
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, pending_len_ - pending_pos_));
    n -= n % channels;  // whole frames only
    const bool new_format = pending_pos_ == 0 && (!marked_ || last_mark_.channels != pending_channels_ ||
                                                  last_mark_.rate != pending_rate_);
    const std::uint64_t mw = marks_written_.load(std::memory_order_relaxed);
    if (new_format && mw - marks_read_.load(std::memory_order_acquire) >= kFormatMarks) n = 0;
    if (n == 0) {
      if (!wait) return true;
      std::unique_lock lock(stop_mutex_);
      if (stop_signal_.wait_for(lock, full_wait, [this] { return stop_; })) return false;
      full_wait = std::min<std::chrono::milliseconds>(2 * full_wait, kLongestFullWait);
      continue;
    }
    if (new_format) {
      last_mark_ = FormatMark{w, pending_channels_, pending_rate_};
      marked_ = true;
      marks_[mw % kFormatMarks] = last_mark_;
      marks_written_.store(mw + 1, std::memory_order_release);
    }
    const std::size_t at = static_cast<std::size_t>(w % capacity);
    const std::size_t first = std::min(n, capacity - at);
    const float* from = pending_.data() + pending_pos_;
    std::copy(from, from + first, ring_.get() + at);
    std::copy(from + first, from + n, ring_.get());
    written_.store(w + n, std::memory_order_release);
    pending_pos_ += n;
  }
  return true;
}

bool DecodingSource::take_frame() {
  const int nb = frame_->ch_layout.nb_channels;
  // A frame without samples is passed over, as is one we cannot read.
  if (nb <= 0 || frame_->nb_samples <= 0) return false;
  const std::size_t channels = clamp_channels(nb);
  std::size_t frames = static_cast<std::size_t>(frame_->nb_samples);
  const int frame_rate = rate_of(decoder_, frame_);
  std::size_t dropped = 0;  // frames before a seek's target
  if (skip_to_) {
    const std::int64_t pts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
    const int rate = frame_rate > 0 ? frame_rate : static_cast<int>(pending_rate_);
    const std::optional<std::int64_t> distance = pts != AV_NOPTS_VALUE ? difference(*skip_to_, pts) : std::nullopt;
    if (!distance || rate <= 0 || dropped_seconds_ > kMaxDroppedSeconds) {
      skip_to_.reset();  // no telling where the target lies, or it is out of reach: play from here
    } else {
      const std::int64_t before =
          av_rescale_q_rnd(*distance, format_->streams[track_id_]->time_base, AVRational{1, rate}, AV_ROUND_NEAR_INF);
      if (before >= static_cast<std::int64_t>(frames)) {  // wholly before the target
        dropped_seconds_ += static_cast<double>(frames) / rate;
        return false;
      }
      skip_to_.reset();
      if (before > 0) dropped = static_cast<std::size_t>(before);
    }
  }
  const std::size_t needed = frames * channels;
  if (needed > pending_.size()) pending_.resize(needed);
  if (!convert(frame_, channels, pending_.data())) return false;
  if (dropped > 0) {
    std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(dropped * channels),
              pending_.begin() + static_cast<std::ptrdiff_t>(needed), pending_.begin());
    frames -= dropped;
  }
  if (frame_rate > 0) pending_rate_ = static_cast<std::uint32_t>(frame_rate);
  pending_channels_ = static_cast<std::uint16_t>(channels);
  pending_len_ = frames * channels;
  pending_pos_ = 0;
  return true;
}

bool DecodingSource::decode_next_packet() {
  if (finished_) return false;
  for (;;) {
    int rc = avcodec_receive_frame(decoder_, frame_);
    if (rc == 0) {
      const bool taken = take_frame();
      av_frame_unref(frame_);
      if (taken) return true;
      continue;
    }
    if (rc == AVERROR_EOF || draining_) {
      finished_ = true;
      return false;
    }
    // EAGAIN, or a damaged packet reported on the way out: feed the next packet.
    for (;;) {
      rc = av_read_frame(format_.get(), packet_);
      if (rc < 0) {
        // The end of the file, or a read error that lasts: drain what the decoder still holds.
        draining_ = true;
        avcodec_send_packet(decoder_, nullptr);
        break;
      }
      if (packet_->stream_index != track_id_) {
        av_packet_unref(packet_);
        continue;
      }
      if (mp3_clock_) label_mp3_packet(*packet_);
      // A damaged packet is dropped; the decoder goes on with the next one.
      avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
      break;
    }
  }
}

// ---- the output thread ----

bool DecodingSource::next_run() {
  read_pos_ += run_len_;
  run_len_ = 0;
  run_pos_ = 0;
  metered_ = 0;
  read_.store(read_pos_, std::memory_order_release);
  const std::uint64_t written = written_.load(std::memory_order_acquire);
  if (read_pos_ >= written) {
    // Ended only when the decoder has ended and everything it published has been played.
    if (decoded_all_.load(std::memory_order_acquire) && read_pos_ >= written_.load(std::memory_order_acquire)) {
      exhausted_ = true;
    }
    return false;
  }
  // The format in effect from here (its mark was published before these samples were).
  const std::uint64_t marks = marks_written_.load(std::memory_order_acquire);
  bool changed = !format_applied_;
  while (mark_index_ + 1 < marks && marks_[(mark_index_ + 1) % kFormatMarks].start <= read_pos_) {
    ++mark_index_;
    changed = true;
  }
  if (changed) {
    const FormatMark& m = marks_[mark_index_ % kFormatMarks];
    channels_ = m.channels;
    sample_rate_ = m.rate;
    levels_->set_channels(channels_);
    format_applied_ = true;
    marks_read_.store(mark_index_, std::memory_order_release);
  }
  std::uint64_t end = std::min<std::uint64_t>(written, read_pos_ + kMaxRun);
  if (mark_index_ + 1 < marks) end = std::min(end, marks_[(mark_index_ + 1) % kFormatMarks].start);
  const std::size_t capacity = ring_size_;
  const std::size_t at = static_cast<std::size_t>(read_pos_ % capacity);
  end = std::min<std::uint64_t>(end, read_pos_ + (capacity - at));
  run_ = ring_.get() + at;
  run_len_ = static_cast<std::size_t>(end - read_pos_);
  meter_due_ = std::min(run_len_, meter_.samples_to_close(channels_, sample_rate_));
  return true;
}

void DecodingSource::meter_handed_out() {
  meter_.feed_block(run_ + metered_, run_pos_ - metered_, channels_, sample_rate_, *levels_);
  metered_ = run_pos_;
  meter_due_ = std::min(run_len_, metered_ + meter_.samples_to_close(channels_, sample_rate_));
}

std::nullopt_t DecodingSource::run_out() {
  if (!levels_zeroed_) {
    levels_zeroed_ = true;
    levels_->zero_levels();
  }
  return std::nullopt;
}

}  // namespace ostrel::audio
