#pragma once
// The frame readers' view of a file: for the readers of this folder only (callers outside
// src/media/ go through their functions).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

#include "media/byte_stream.h"

namespace ostrel::media {

// Read in blocks that stay in the processor's cache between the read and the walk: a walk reads
// the whole file, and its cost is that of the reads.
inline constexpr std::size_t kBlockBytes = std::size_t{128} << 10;

// The file's bytes through one block buffer, with random access that is cheap when it moves
// forward.
class BlockReader {
 public:
  // A small file gets a buffer of its own size.
  explicit BlockReader(ByteStream& stream, std::size_t block = kBlockBytes)
      : stream_(stream),
        size_(stream.size()),
        capacity_(static_cast<std::size_t>(std::clamp<std::uint64_t>(size_, 64, block))),
        buffer_(make_read_buffer(capacity_ + kReadAlignment)),
        data_(buffer_.get()) {}

  std::uint64_t size() const { return size_; }
  std::error_code error() const { return error_; }

  // Bytes [pos, pos + n), n at most a block; none past the end of the file or after an error.
  // Inline for the walk's step, a few million times per book; the reads are out of line.
  const std::uint8_t* at(std::uint64_t pos, std::size_t n) {
    if (pos >= start_ && pos + n <= start_ + length_) return data_ + (pos - start_);
    return fill(pos, n);
  }

 private:
  const std::uint8_t* fill(std::uint64_t pos, std::size_t n);

  ByteStream& stream_;
  std::uint64_t size_;
  std::size_t capacity_;
  ReadBuffer buffer_;
  std::uint8_t* data_;  // the block: byte `start_` of the file, as far into a cache line as it lies in the file
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  // Unknown at first: whoever used the stream before may have left it anywhere.
  std::uint64_t stream_pos_ = std::numeric_limits<std::uint64_t>::max();
  std::error_code error_;
};

}  // namespace ostrel::media
