#pragma once
// One audio file as a stream of interleaved 32-bit float samples from a start offset, decoded
// packet by packet as the sink pulls, every sample metered on its way out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_status.h"
#include "audio/sample_source.h"
#include "audio/vu_meter.h"
#include "base/result.h"
#include "media/ffmpeg_input.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ostrel::audio {

class DecodingSource final : public SampleSource {
 public:
  // Opens `path` at `start` seconds (no seek when not above 0) and decodes the first packet, so
  // rate and channels are those of real audio. Errors: "Cannot open file: {}", "Unsupported
  // format or corrupt audio: {}", "No supported audio tracks found", "Cannot create audio
  // decoder: {}". `previous`, the source this one replaces, lends its container when it played
  // the same unchanged file. The file's bytes come through `opener` (the file itself when empty).
  static Result<std::unique_ptr<DecodingSource>> open(const std::string& path, double start,
                                                      std::shared_ptr<SharedLevels> levels,
                                                      std::unique_ptr<DecodingSource> previous = nullptr,
                                                      const media::StreamOpener& opener = {});
  ~DecodingSource() override;
  DecodingSource(const DecodingSource&) = delete;
  DecodingSource& operator=(const DecodingSource&) = delete;

  // Refills the buffer with the next decoded packet; false once the source has ended. A damaged
  // packet is passed over; a lasting error ends the source as the end of the file does.
  bool decode_next_packet();

  std::optional<float> next_sample() override {
    if (buffer_pos_ >= buffer_len_ && !refill()) return run_out();
    const float s = buffer_[buffer_pos_++];
    // Metered in runs: the levels change exactly when the sample that closes a window goes out.
    if (buffer_pos_ >= meter_due_) meter_handed_out();
    return s;
  }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return sample_rate_; }
  std::optional<std::chrono::nanoseconds> total_duration() const override;

 private:
  struct FileStamp {
    std::uintmax_t size;
    std::filesystem::file_time_type mtime;
    bool operator==(const FileStamp&) const = default;
  };
  static std::optional<FileStamp> stamp_of(const std::string& path);

  DecodingSource() = default;
  Status make_decoder();
  // Seeks the reader to `start` seconds (a new decoder first when asked); false when the seek fails.
  bool start_decoding(double start, bool fresh_decoder);
  bool refill();
  bool take_frame();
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
  std::uint32_t sample_rate_ = 44100;
  std::uint16_t channels_ = 2;
  std::chrono::nanoseconds total_duration_{0};
  // Reused from packet to packet: the output thread must not allocate per packet.
  std::vector<float> buffer_;
  std::size_t buffer_len_ = 0;
  std::size_t buffer_pos_ = 0;
  std::size_t metered_ = 0;    // samples of buffer_ already fed to the meter
  std::size_t meter_due_ = 0;  // buffer_pos_ at which the next window closes, or buffer_len_
  bool draining_ = false;
  bool finished_ = false;
  bool levels_zeroed_ = false;
  std::shared_ptr<SharedLevels> levels_;
  VuMeter meter_;
};

}  // namespace ostrel::audio
