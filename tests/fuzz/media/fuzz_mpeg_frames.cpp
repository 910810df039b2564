// Feeds arbitrary bytes as an MP3 or ADTS file (the first byte picks which) to the frame-header
// walk: finding the first frame, reading an info frame, walking every frame and indexing them
// must neither crash nor hang, and every frame visited must lie inside the file, in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/mpeg_frames.h"

namespace {

class MemoryStream final : public ostrel::media::ByteStream {
 public:
  MemoryStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    got = pos_ < size_ ? std::min(capacity, static_cast<std::size_t>(size_ - pos_)) : 0;
    if (got > 0) std::memcpy(buffer, data_ + pos_, got);
    pos_ += got;
    return {};
  }
  std::error_code seek(std::uint64_t offset) override {
    pos_ = offset;
    return {};
  }
  std::uint64_t size() const override { return size_; }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::media;
  if (size < 1) return 0;
  const FrameFormat format = (data[0] & 1) ? FrameFormat::Adts : FrameFormat::Mp3;
  MemoryStream stream(data + 1, size - 1);
  const std::optional<MpegLayout> layout = read_layout(stream, format);
  if (!layout) return 0;
  (void)info_frame_agrees(stream, *layout);
  (void)info_frame_length(*layout);
  std::uint64_t last = 0;
  (void)walk_frames(stream, format, *layout, [&](const Frame& f) {
    if (f.pos < last || f.pos >= size - 1 || f.header.size == 0) std::abort();
    last = f.pos + f.header.size;
  });
  if (format == FrameFormat::Mp3) {
    const StreamOpener opener = [&](const std::filesystem::path&, std::unique_ptr<ByteStream>& out) {
      out = std::make_unique<MemoryStream>(data + 1, size - 1);
      return std::error_code{};
    };
    if (const auto index = Mp3FrameIndex::build("input.mp3", opener)) (void)index->at_or_before(1 << 30);
  }
  return 0;
}
