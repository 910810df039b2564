#include "media/byte_stream.h"

#include <utility>

#include "platform/platform.h"

namespace ostrel::media {
namespace {

class FileStream final : public ByteStream {
 public:
  FileStream(platform::InputFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    return file_.read(buffer, capacity, got);
  }
  std::error_code seek(std::uint64_t offset) override {
    // The file offers its position as a distance from its end; past the end reads nothing.
    return file_.seek_before_end(offset < size_ ? size_ - offset : 0);
  }
  std::uint64_t size() const override { return size_; }

 private:
  platform::InputFile file_;
  std::uint64_t size_;
};

}  // namespace

std::size_t read_at(ByteStream& stream, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  if (stream.seek(offset)) return 0;
  std::size_t total = 0;
  while (total < size) {
    std::size_t got = 0;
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

}  // namespace ostrel::media
