#pragma once
// A file's bytes in memory, as the media readers pull them. Once `fail_at` is set, going back to
// read again at or after it fails, as on a disk that went away or a file cut short under the
// reader.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "media/byte_stream.h"

namespace ostrel::test_support {

class MemoryStream final : public media::ByteStream {
 public:
  explicit MemoryStream(std::string bytes, std::uint64_t fail_at = std::numeric_limits<std::uint64_t>::max())
      : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    got = pos_ < bytes_.size() ? std::min<std::size_t>(capacity, bytes_.size() - pos_) : 0;
    if (got > 0) std::memcpy(buffer, bytes_.data() + pos_, got);
    pos_ += got;
    read_ += got;
    furthest_ = std::max(furthest_, pos_);
    return {};
  }
  std::error_code seek(std::uint64_t offset) override {
    if (offset >= fail_at_ && offset < furthest_) return std::make_error_code(std::errc::io_error);
    pos_ = offset;
    return {};
  }
  std::uint64_t size() const override { return bytes_.size(); }
  std::uint64_t bytes_read() const { return read_; }

 private:
  std::string bytes_;
  std::uint64_t read_ = 0;
  std::uint64_t fail_at_;
  std::uint64_t pos_ = 0;
  std::uint64_t furthest_ = 0;
};

}  // namespace ostrel::test_support
