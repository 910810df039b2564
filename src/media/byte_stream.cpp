/*
 * Supplies the streams the readers pull bytes through: one over an opened platform file, and one
 * that serves a prefix already in memory and then another stream. The prefixed stream tracks its
 * own position and seeks the inner stream only when a read passes the prefix at a place the inner
 * stream is not at. read_at turns a seek and repeated reads into one positioned read.
 */
#include "media/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/platform.h"

namespace ostrel::media {
namespace {

class FileStream final : public ByteStream {
 public:
  // The size is taken once at open; size() never asks the file again.
  FileStream(platform::InputFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    return file_.read(buffer, capacity, got);
  }
  // From the start: counted from the end, a seek would land off by whatever the file grew or
  // shrank since it was opened.
  std::error_code seek(std::uint64_t offset) override { return file_.seek(offset); }
  std::uint64_t size() const override { return size_; }

 private:
  platform::InputFile file_;
  std::uint64_t size_;
};

class PrefixedStream final : public ByteStream {
 public:
  PrefixedStream(std::shared_ptr<const KnownBytes> prefix, std::unique_ptr<ByteStream> rest)
      : prefix_(std::move(prefix)), rest_(std::move(rest)) {}
  std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    got = 0;
    if (pos_ < prefix_->size) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, prefix_->size - pos_));
      std::memcpy(buffer, prefix_->data.get() + pos_, n);
      got = n;
      pos_ += n;
    }
    // Done when the prefix filled the buffer or the position is at or past the file's end; a short
    // count then means the end of the file, with no error.
    if (got == capacity || pos_ >= rest_->size()) return {};
    if (rest_pos_ != pos_) {
      if (std::error_code error = rest_->seek(pos_)) return error;
      rest_pos_ = pos_;
    }
    std::size_t more = 0;
    const std::error_code error = rest_->read(buffer + got, capacity - got, more);
    got += more;
    pos_ += more;
    rest_pos_ += more;
    return error;
  }
  std::error_code seek(std::uint64_t offset) override {
    // Seeking only records the position, so a seek within the prefix touches no file; the inner
    // stream is moved by the next read that needs it.
    pos_ = offset;
    return {};
  }
  std::uint64_t size() const override { return rest_->size(); }

 private:
  std::shared_ptr<const KnownBytes> prefix_;
  std::unique_ptr<ByteStream> rest_;
  std::uint64_t pos_ = 0;
  std::uint64_t rest_pos_ = 0;
};

}  // namespace

std::unique_ptr<ByteStream> with_known_prefix(std::shared_ptr<const KnownBytes> prefix, std::unique_ptr<ByteStream> rest) {
  return std::make_unique<PrefixedStream>(std::move(prefix), std::move(rest));
}

std::size_t read_at(ByteStream& stream, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  if (stream.seek(offset)) return 0;
  std::size_t total = 0;
  while (total < size) {
    std::size_t got = 0;
    // An error or a read of 0 bytes ends the loop, so the caller sees only a short count.
    if (stream.read(buffer + total, size - total, got) || got == 0) break;
    total += got;
  }
  return total;
}

std::error_code open_file_stream(const std::filesystem::path& path, std::unique_ptr<ByteStream>& out) {
  platform::InputFile file;
  if (std::error_code error = platform::InputFile::open(path, file)) return error;
  std::uint64_t size = 0;
  if (std::error_code error = file.size(size)) return error;
  out = std::make_unique<FileStream>(std::move(file), size);
  return {};
}

std::error_code open_stream(const StreamOpener& opener, const std::filesystem::path& path,
                            std::unique_ptr<ByteStream>& out) {
  return opener ? opener(path, out) : open_file_stream(path, out);
}

}  // namespace ostrel::media
