/*
 * Refills the block on a miss in at(): bytes already held from pos on are kept, and the stream is
 * read on after them until the block is full or the file ends.
 */
#include "media/block_reader.h"

#include <cstring>

namespace ostrel::media {

const std::uint8_t* BlockReader::fill(std::uint64_t pos, std::size_t n) {
  if (error_ || pos + n > size_) return nullptr;
  // The block starts pos % 64 bytes in, matching the file's place in a cache line.
  std::uint8_t* const data = buffer_.get() + pos % kReadAlignment;
  if (pos >= start_ && pos < start_ + length_) {
    // Keep the tail that is asked for and read on after it.
    const std::size_t keep = static_cast<std::size_t>(start_ + length_ - pos);
    std::memmove(data, data_ + (pos - start_), keep);
    length_ = keep;
  } else {
    if (pos != stream_pos_) {
      if ((error_ = stream_.seek(pos))) return nullptr;
      stream_pos_ = pos;
    }
    length_ = 0;
  }
  data_ = data;
  start_ = pos;
  while (length_ < capacity_ && stream_pos_ < size_) {
    std::size_t got = 0;
    if ((error_ = stream_.read(data_ + length_, capacity_ - length_, got))) return nullptr;
    if (got == 0) break;
    length_ += got;
    stream_pos_ += got;
  }
  if (pos + n > start_ + length_) return nullptr;
  return data_ + (pos - start_);
}

}  // namespace ostrel::media
