#pragma once
// One audio file as a stream of interleaved 32-bit float samples from a start offset. A thread of
// its own reads and decodes ahead into a buffer made at open; the output thread only copies from
// it, metering every sample on its way out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_status.h"
#include "audio/decode_ring.h"
#include "audio/mp3_timeline.h"
#include "audio/sample_source.h"
#include "audio/vu_meter.h"
#include "base/result.h"
#include "media/ffmpeg_input.h"
#include "platform/platform.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ostrel::audio {

class DecodingSource final : public SampleSource {
 public:
  // Opens `path` at `start` seconds (no seek when not above 0) and decodes the first packet, so
  // rate and channels are those of real audio; then starts decoding ahead. Errors: "Cannot open
  // file: {}", "Unsupported format or corrupt audio: {}", "No supported audio tracks found",
  // "Cannot create audio decoder: {}". `previous`, the source this one replaces, lends its
  // container when it played the same unchanged file. The file's bytes come through `opener`
  // (the file itself when empty). An MP3 seeks by its frame index from `indexes` (none: the
  // source's own, made at its first seek).
  static Result<std::unique_ptr<DecodingSource>> open(const std::string& path, double start,
                                                      std::shared_ptr<SharedLevels> levels,
                                                      std::unique_ptr<DecodingSource> previous = nullptr,
                                                      const media::StreamOpener& opener = {},
                                                      std::shared_ptr<media::FrameIndexCache> indexes = nullptr);
  // Stops the decoding thread (waiting for a read under way) and closes the file.
  ~DecodingSource() override;
  DecodingSource(const DecodingSource&) = delete;
  DecodingSource& operator=(const DecodingSource&) = delete;

  // The output thread's side: copies only, never reads, decodes or allocates.
  std::optional<float> next_sample() override {
    if (run_pos_ >= run_len_ && !next_run()) return exhausted_ ? run_out() : std::nullopt;
    const float s = run_[run_pos_++];
    // Metered in runs: the levels change exactly when the sample that closes a window goes out.
    if (run_pos_ >= meter_due_) meter_handed_out();
    return s;
  }
  bool has_ended() const override { return exhausted_; }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return sample_rate_; }
  std::optional<std::chrono::nanoseconds> total_duration() const override;

 private:
  // The same path with this stamp is the same unchanged file (size, times and file number).
  using FileStamp = platform::FileVersion;
  static std::optional<FileStamp> stamp_of(const std::string& path);

  DecodingSource() = default;
  Status make_decoder();
  // Seeks the reader to a little before `start` seconds (a new decoder first when asked), so that
  // decoding lands primed on `start`; false when the seek fails.
  bool start_decoding(double start, bool fresh_decoder);
  // Fills `start_` by decoding from the start up to the first sample.
  void probe_start();
  // Sizes the buffer for the format at open, hands the first packet to it and starts the thread.
  Status start_ahead();
  void stop_ahead();

  // ---- the decoding thread (and the opening thread before it starts) ----
  void decode_ahead();
  // Decodes the next packet that has samples into `pending_`; false once the source has ended.
  // A damaged packet is passed over; a lasting error ends the source as the end of the file does.
  bool decode_next_packet();
  bool take_frame();
  // Copies what it can of `pending_` into the buffer; with `wait`, waits for room until all of
  // it is in (false when asked to stop first).
  bool push_pending(bool wait);

  // ---- the output thread ----
  // The next stretch of ready samples of one format; false when none is ready.
  bool next_run();
  void meter_handed_out();
  // The audio has run out: the levels fall to zero once, so they do not freeze on the last window.
  std::nullopt_t run_out();

  std::string path_;
  std::optional<FileStamp> stamp_;
  media::FormatPtr format_;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int track_id_ = -1;
  // Where the file's time starts, probed by the first seek: the timestamp of the first sample a
  // decode from the start hands out (seek targets count from it).
  struct Start {
    bool probed = false;
    std::optional<std::int64_t> origin;
  };
  Start start_;
  std::optional<Mp3Timeline> mp3_;  // for a raw MP3 file
  std::chrono::nanoseconds total_duration_{0};
  std::shared_ptr<SharedLevels> levels_;

  // Samples decoded ahead: written by the decoding thread, read by the output thread.
  DecodeRing ring_;

  // The decoding thread's own state.
  std::vector<float> pending_;  // the samples of the last decoded packet
  std::size_t pending_len_ = 0;
  std::size_t pending_pos_ = 0;
  std::uint16_t pending_channels_ = 0;
  std::uint32_t pending_rate_ = 0;
  // A seek's target as a stream timestamp: the samples decoded before it are dropped.
  std::optional<std::int64_t> skip_to_;
  double dropped_seconds_ = 0.0;  // of audio dropped on the way to it
  bool draining_ = false;
  bool finished_ = false;
  std::thread ahead_;
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stop_ = false;  // guarded by stop_mutex_

  // The output thread's own state (also read before the source is handed to the sink).
  std::uint32_t sample_rate_ = 44100;
  std::uint16_t channels_ = 2;
  const float* run_ = nullptr;
  std::size_t run_len_ = 0;
  std::size_t run_pos_ = 0;
  std::size_t metered_ = 0;    // samples of the run already fed to the meter
  std::size_t meter_due_ = 0;  // run_pos_ at which the next window closes, or run_len_
  bool exhausted_ = false;
  bool levels_zeroed_ = false;
  VuMeter meter_;
};

}  // namespace ostrel::audio
