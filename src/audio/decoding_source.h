#pragma once
// One audio file as a stream of interleaved 32-bit float samples from a start offset. A thread of
// its own reads and decodes ahead into a buffer made at open; the output thread only copies from
// it, metering every sample on its way out.

#include <atomic>
#include <array>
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
#include "audio/sample_source.h"
#include "audio/vu_meter.h"
#include "base/result.h"
#include "media/ffmpeg_input.h"
#include "media/frame_index_cache.h"
#include "media/mpeg_frames.h"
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
  // (the file itself when empty).
  static Result<std::unique_ptr<DecodingSource>> open(const std::string& path, double start,
                                                      std::shared_ptr<SharedLevels> levels,
                                                      std::unique_ptr<DecodingSource> previous = nullptr,
                                                      const media::StreamOpener& opener = {});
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

  // Where the format of the decoded samples changes: from sample `start` (counted from the
  // first sample decoded) on, `channels` channels at `rate`.
  struct FormatMark {
    std::uint64_t start = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
  };
  static constexpr std::size_t kFormatMarks = 64;

  DecodingSource() = default;
  Status make_decoder();
  // Seeks the reader to a little before `start` seconds (a new decoder first when asked), so that
  // decoding lands primed on `start`; false when the seek fails.
  bool start_decoding(double start, bool fresh_decoder);
  // Fills `start_` by decoding from the start up to the first sample.
  void probe_start();
  // An MP3 file's seek to `from` (a stream timestamp) by its frame index: the reader moves to the
  // frame at or before it and, with `label`, its packets are labelled from there; false without
  // an index.
  bool seek_mp3(std::int64_t from, bool label);
  // Labels a packet read after seek_mp3 with its place on the timeline of a decode from the start.
  void label_mp3_packet(AVPacket& packet);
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
  // A raw MP3 file has no timestamps, and its reader's seeks estimate where a time lies: its seeks
  // go by an exact index of its frames instead, made at the first seek and shared while the file
  // stays the same.
  bool mp3_ = false;
  std::shared_ptr<const media::Mp3FrameIndex> mp3_index_;
  media::StreamOpener opener_;
  std::optional<std::int64_t> mp3_clock_;  // the next packet's label after seek_mp3, in ticks
  std::chrono::nanoseconds total_duration_{0};
  std::shared_ptr<SharedLevels> levels_;

  // Samples decoded ahead: a ring written by the decoding thread and read by the output thread.
  // `written_` and `read_` count samples from the first one decoded; each side publishes its own
  // count after the samples (or the room) are there, and only whole frames are published.
  std::unique_ptr<float[]> ring_;
  std::size_t ring_size_ = 0;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> read_{0};
  std::array<FormatMark, kFormatMarks> marks_{};
  std::atomic<std::uint64_t> marks_written_{0};
  std::atomic<std::uint64_t> marks_read_{0};
  std::atomic<bool> decoded_all_{false};  // set after the last sample is published

  // The decoding thread's own state.
  std::vector<float> pending_;  // the samples of the last decoded packet
  std::size_t pending_len_ = 0;
  std::size_t pending_pos_ = 0;
  std::uint16_t pending_channels_ = 0;
  std::uint32_t pending_rate_ = 0;
  // A seek's target as a stream timestamp: the samples decoded before it are dropped.
  std::optional<std::int64_t> skip_to_;
  double dropped_seconds_ = 0.0;  // of audio dropped on the way to it
  FormatMark last_mark_{};
  bool marked_ = false;
  bool draining_ = false;
  bool finished_ = false;
  std::thread ahead_;
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stop_ = false;  // guarded by stop_mutex_

  // The output thread's own state (also read before the source is handed to the sink).
  std::uint32_t sample_rate_ = 44100;
  std::uint16_t channels_ = 2;
  std::uint64_t read_pos_ = 0;     // samples handed out before the current run
  std::uint64_t mark_index_ = 0;   // the format mark in effect
  bool format_applied_ = false;    // mark_index_ has been applied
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
