#include "audio/decoding_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "audio/sample_conversion.h"
#include "audio/stream_times.h"
#include "platform/platform.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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
                                                             const media::StreamOpener& opener,
                                                             std::shared_ptr<media::FrameIndexCache> indexes) {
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
      src->mp3_ = std::move(previous->mp3_);
      if (src->mp3_) src->mp3_->reopened(opener);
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
  AVFormatContext* fmt = src->format_.get();
  // MP3 seeks by its frame index; should that fail, by the reader's own exact seek, which reads
  // every frame up to the target, never by its estimates.
  if (std::strcmp(fmt->iformat->name, "mp3") == 0) {
    src->mp3_.emplace(path, opener, fmt, indexes ? std::move(indexes) : std::make_shared<media::FrameIndexCache>());
  } else {
    fmt->flags |= AVFMT_FLAG_FAST_SEEK;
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
  if (mp3_) mp3_->stop_labelling();
  // Back at the very start the reader's own labels are right again, and it trims the encoder
  // delay as after a fresh open; its own seek there would go by the labels it gave after earlier
  // seeks by the index, which count from where those landed.
  const bool by_index =
      mp3_ && (from > 0 ? mp3_->seek(format_.get(), track_id_, seconds_to_timestamp(from, stream, start_.origin), true)
                        : mp3_->has_index() && mp3_->seek(format_.get(), track_id_, 0, false));
  const int rc =
      by_index ? 0 : av_seek_frame(format_.get(), track_id_, seconds_to_timestamp(from, stream), AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(decoder_);
  // After a failed seek decoding goes on from where the reader stands, which may be far off.
  if (rc >= 0 && start > 0) skip_to_ = seconds_to_timestamp(start, stream, start_.origin);
  return rc >= 0;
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
  ring_.make(std::clamp(static_cast<std::size_t>(ahead), kMinAheadSamples, kMaxAheadSamples));
  // The first packets are decoded here, so the sink sees the rate and channels of real audio. A
  // file without a decodable packet gives a source that ends at its first sample.
  if (decode_next_packet()) {
    sample_rate_ = pending_rate_;
    channels_ = pending_channels_;
    levels_->set_channels(channels_);
    const auto preroll = static_cast<std::uint64_t>(kPrerollSeconds * sample_rate_ * channels_);
    (void)push_pending(false);
    while (pending_pos_ == pending_len_ && ring_.written() < preroll && decode_next_packet()) {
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
  ring_.finish();
}

bool DecodingSource::push_pending(bool wait) {
  auto full_wait = kShortestFullWait;
  while (pending_pos_ < pending_len_) {
    const std::size_t n = ring_.write(pending_.data() + pending_pos_, pending_len_ - pending_pos_,
                                      DecodeRing::Format{pending_channels_, pending_rate_}, pending_pos_ == 0);
    if (n == 0) {
      if (!wait) return true;
      std::unique_lock lock(stop_mutex_);
      if (stop_signal_.wait_for(lock, full_wait, [this] { return stop_; })) return false;
      full_wait = std::min<std::chrono::milliseconds>(2 * full_wait, kLongestFullWait);
      continue;
    }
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
      if (mp3_ && mp3_->labelling()) mp3_->label_packet(*packet_, format_->streams[track_id_]);
      // A damaged packet is dropped; the decoder goes on with the next one.
      avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
      break;
    }
  }
}

// ---- the output thread ----

bool DecodingSource::next_run() {
  run_len_ = 0;
  run_pos_ = 0;
  metered_ = 0;
  const DecodeRing::Run run = ring_.next_run(kMaxRun);
  if (run.size == 0) {
    // Ended only when the decoder has ended and everything it published has been played.
    if (ring_.drained()) exhausted_ = true;
    return false;
  }
  if (run.format) {
    channels_ = run.format->channels;
    sample_rate_ = run.format->rate;
    levels_->set_channels(channels_);
  }
  run_ = run.samples;
  run_len_ = run.size;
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
